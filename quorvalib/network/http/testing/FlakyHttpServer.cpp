/*
 * Runs a loopback HTTP server on one background thread, which answers connections one after
 * another following per-path scripts of FlakyResponse. Serve installs a script, Next takes its
 * front response and repeats the last one, and each request's path and Range header are recorded
 * for Requests. Responses can be ordinary (with Range support), or they can close at once, send
 * raw bytes, trickle one byte at a time, cut the body with a reset, or stall. A byte written to
 * the wake pipe ends the accept loop and every wait in a handler.
 */
#include "quorvalib/network/http/testing/FlakyHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace quorvalib::network::http::testing {
namespace {

// send may write only part of the data, so this loops. MSG_NOSIGNAL makes a closed peer produce an
// error instead of a SIGPIPE that would kill the test process. The function returns false on an
// error or on zero bytes sent.
bool SendAll(int socket, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// The request head, up to the empty line; empty when the peer went away first.
std::string ReadHead(int socket) {
    std::string head;
    char buffer[4096];
    // Any bytes received after the empty line stay at the end of head.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(socket, buffer, sizeof(buffer), 0);
        if (got <= 0) return {};
        head.append(buffer, static_cast<size_t>(got));
    }
    return head;
}

// Starts after the request line and returns the first header whose name matches
// case-insensitively, with the colon directly after the name. Leading spaces are dropped from the
// value. Example: "range: bytes=5-" with name "Range" gives "bytes=5-". An absent header gives an
// empty string.
std::string HeaderValue(const std::string& head, const std::string& name) {
    size_t line = head.find("\r\n");
    while (line != std::string::npos && line + 2 < head.size()) {
        const size_t start = line + 2;
        const size_t end = head.find("\r\n", start);
        const std::string text = head.substr(start, end - start);
        const size_t colon = text.find(':');
        if (colon == name.size() &&
            std::equal(name.begin(), name.end(), text.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            size_t value = colon + 1;
            while (value < text.size() && text[value] == ' ') ++value;
            return text.substr(value);
        }
        line = end;
    }
    return {};
}

// Only the statuses this server produces get their own phrase; any other status is sent with the
// word "Status".
const char* Reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace

FlakyResponse FlakyResponse::Answer(std::string body, int status) {
    FlakyResponse r;
    r.body = std::move(body);
    r.status = status;
    return r;
}

FlakyResponse FlakyResponse::IgnoringRange(std::string body) {
    FlakyResponse r = Answer(std::move(body));
    r.honourRange = false;
    return r;
}

// Only the Content-Range start is moved by shift, while the body still comes from the asked byte.
// Example: asked 10, shift 5, size 100 gives "bytes 15-104/100".
FlakyResponse FlakyResponse::WrongRange(std::string body, int64_t shift) {
    FlakyResponse r = Answer(std::move(body));
    r.rangeShift = shift;
    return r;
}

// The head announces the full length, but at most cutAt body bytes follow before the reset.
FlakyResponse FlakyResponse::Reset(std::string body, size_t cutAt) {
    FlakyResponse r = Answer(std::move(body));
    r.kind = Kind::kReset;
    r.cutAt = cutAt;
    return r;
}

FlakyResponse FlakyResponse::Stall(std::string body, size_t cutAt) {
    // This reuses Reset's cut, so the body still stops after cutAt bytes; the connection is then
    // held open instead of being reset.
    FlakyResponse r = Reset(std::move(body), cutAt);
    r.kind = Kind::kStall;
    return r;
}

// The connection is closed after the head is read, and no answer is sent.
FlakyResponse FlakyResponse::Empty() {
    FlakyResponse r;
    r.kind = Kind::kEmpty;
    return r;
}

// The body is size zero bytes, sent in 64 KiB chunks and never stored.
FlakyResponse FlakyResponse::Zeros(uint64_t size) {
    FlakyResponse r;
    r.zeros = size;
    return r;
}

// The bytes go out verbatim, with no head added, so a malformed answer can be scripted.
FlakyResponse FlakyResponse::Raw(std::string bytes) {
    FlakyResponse r;
    r.kind = Kind::kRaw;
    r.body = std::move(bytes);
    return r;
}

FlakyResponse FlakyResponse::Trickle(std::string body, std::chrono::milliseconds interval) {
    FlakyResponse r = Answer(std::move(body));
    r.kind = Kind::kTrickle;
    r.honourRange = false;
    r.interval = interval;
    return r;
}

// The address is zeroed, so port 0 is bound and the system picks a free port, which getsockname
// reads back. On any failure the constructor returns without a thread, and nothing listens.
FlakyHttpServer::FlakyHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::pipe(wake_) != 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { AcceptLoop(); });
}

// The wake byte is never read, so the pipe stays readable and ends the accept poll and any trickle
// or stall wait. The join comes before the closes, so the thread never uses a closed descriptor.
FlakyHttpServer::~FlakyHttpServer() {
    if (wake_[1] >= 0) {
        const char stop = 's';
        static_cast<void>(::write(wake_[1], &stop, 1));
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : {listener_, wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
    }
}

std::string FlakyHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// This replaces the whole script for the path, including any responses not yet used.
void FlakyHttpServer::Serve(const std::string& path, std::vector<FlakyResponse> script) {
    std::lock_guard guard(lock_);
    scripts_[path] = std::move(script);
}

std::vector<FlakyRequest> FlakyHttpServer::Requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

// An unscripted path or an empty script gets an empty 404. The last response is never removed.
// Example: with [Reset, Answer], the first request is reset and every later one gets Answer.
FlakyResponse FlakyHttpServer::Next(const std::string& path) {
    std::lock_guard guard(lock_);
    auto script = scripts_.find(path);
    if (script == scripts_.end() || script->second.empty()) return FlakyResponse::Answer({}, 404);
    FlakyResponse next = script->second.front();
    if (script->second.size() > 1) script->second.erase(script->second.begin());
    return next;
}

void FlakyHttpServer::AcceptLoop() {
    for (;;) {
        pollfd waits[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // A failed poll is retried. The wake pipe is checked before accept, so shutdown wins over
        // pending connections.
        if (::poll(waits, 2, -1) < 0) continue;
        if (waits[1].revents != 0) return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        Handle(connection);
    }
}

void FlakyHttpServer::Handle(int connection) {
    // A client that never sends or never closes cannot hold the server for ever.
    const timeval bound{30, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    const std::string head = ReadHead(connection);
    // The path runs from the first space to the next space or '?', so "GET /f?x=1 HTTP/1.1" gives
    // "/f". A malformed or empty head is closed unanswered and not recorded.
    const size_t pathStart = head.find(' ');
    const size_t pathEnd = head.find_first_of(" ?", pathStart + 1);
    if (head.empty() || pathStart == std::string::npos || pathEnd == std::string::npos) {
        ::close(connection);
        return;
    }
    FlakyRequest request{head.substr(pathStart + 1, pathEnd - pathStart - 1),
                         HeaderValue(head, "Range")};
    {
        std::lock_guard guard(lock_);
        // The request is recorded before its answer is chosen, so requests answered by Empty also
        // appear in Requests.
        requests_.push_back(request);
    }
    const FlakyResponse response = Next(request.path);
    if (response.kind == FlakyResponse::Kind::kEmpty) {
        ::close(connection);
        return;
    }
    if (response.kind == FlakyResponse::Kind::kRaw) {
        if (SendAll(connection, response.body.data(), response.body.size())) {
            // The count includes any head bytes inside the raw text.
            bodyBytesSent_ += response.body.size();
        }
        Finish(connection);
        return;
    }
    if (response.kind == FlakyResponse::Kind::kTrickle) {
        // Content-Length announces the whole body, while the range is ignored and one byte follows
        // per interval.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                 std::to_string(response.body.size()) + "\r\n\r\n";
        bool sent = SendAll(connection, head.data(), head.size());
        for (size_t i = 0; sent && i < response.body.size(); ++i) {
            // The wait ends early when the client goes away or the server does.
            pollfd waits[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(waits, 2, static_cast<int>(response.interval.count())) != 0) break;
            sent = SendAll(connection, response.body.data() + i, 1);
            if (sent) ++bodyBytesSent_;
        }
        ::close(connection);
        return;
    }

    int status = response.status;
    uint64_t from = 0;
    unsigned long long asked = 0;
    std::string extra;
    const uint64_t size = response.zeros > 0 ? response.zeros : response.body.size();
    if (status == 200 && response.honourRange &&
        std::sscanf(request.range.c_str(), "bytes=%llu-", &asked) == 1) {
        if (asked >= size) {
            status = 416;
            extra = "Content-Range: bytes */" + std::to_string(size) + "\r\n";
        } else {
            status = 206;
            from = asked;
            const uint64_t shown = static_cast<uint64_t>(static_cast<int64_t>(from) + response.rangeShift);
            extra = "Content-Range: bytes " + std::to_string(shown) + "-" +
                    std::to_string(shown + size - from - 1) + "/" + std::to_string(size) + "\r\n";
        }
    }
    const uint64_t length = status == 416 ? 0 : size - from;
    const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                               "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                               std::to_string(length) + "\r\n" + extra +
                               "Connection: close\r\n\r\n";
    uint64_t bodyBytes = length;
    const bool cut = response.kind == FlakyResponse::Kind::kReset ||
                     response.kind == FlakyResponse::Kind::kStall;
    // Content-Length still announces length, so the client sees a body shorter than promised.
    if (cut) bodyBytes = std::min<uint64_t>(bodyBytes, response.cutAt);
    bool sent = SendAll(connection, answer.data(), answer.size());
    if (response.zeros > 0) {
        // The offset from is not applied here, since every byte is zero.
        static const std::string zeros(64 * 1024, '\0');
        for (uint64_t left = bodyBytes; sent && left > 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
            sent = SendAll(connection, zeros.data(), n);
            left -= n;
        }
    } else if (sent) {
        sent = SendAll(connection, response.body.data() + from, static_cast<size_t>(bodyBytes));
    }
    // Bytes are counted only when the head and the whole (possibly cut) body went out.
    if (sent) bodyBytesSent_ += bodyBytes;
    if (sent && response.kind == FlakyResponse::Kind::kStall) {
        // Until the client closes its end (or is killed) or the server goes.
        pollfd waits[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The wait is retried on poll errors and ends when the client sends, closes, or the wake
        // byte arrives; nothing is read.
        while (::poll(waits, 2, -1) < 0) {
        }
        ::close(connection);
        return;
    }
    if (response.kind == FlakyResponse::Kind::kReset) {
        // Closing with a zero linger time sends a reset instead of an orderly end.
        const linger abort{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        ::close(connection);
        return;
    }
    Finish(connection);
}

void FlakyHttpServer::Finish(int connection) {
    ::shutdown(connection, SHUT_WR);
    // Waits for the client's own close, so the answer is never cut by ours.
    char drain[256];
    while (::recv(connection, drain, sizeof(drain), 0) > 0) {
    }
    ::close(connection);
}

}  // namespace quorvalib::network::http::testing
