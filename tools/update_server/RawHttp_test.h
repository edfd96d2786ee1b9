/*
 * Gives tests a blocking loopback TCP connection that sends raw bytes and reads until the peer
 * closes, plus a parser that splits a response into a status, lower-cased headers and a body.
 * RawExchange ties them together: it builds one request with Connection: close, sends it and
 * parses the reply. A failed send or an unparsable reply gives a RawResponse with status 0.
 */
#pragma once

// Test helper: HTTP spoken byte by byte over a plain loopback socket, as a hostile client does;
// nothing is corrected or checked on the way.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <string>

namespace update_server::testing {

// Bound for one exchange: only a hang reaches it.
constexpr auto kRawTimeout = std::chrono::seconds(30);

class RawConnection {
public:
    // To the server at 127.0.0.1:port, from the loopback address `from`.
    explicit RawConnection(int port, const char* from = "127.0.0.1") {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        // Binding first selects the source address; if bind or connect fails the socket is closed,
        // so Open() is false and Send returns false.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) Close();
    }
    ~RawConnection() { Close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Open() const { return fd_ >= 0; }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    bool Send(const std::string& bytes) {
        size_t sent = 0;
        while (fd_ >= 0 && sent < bytes.size()) {
            // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE.
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return fd_ >= 0;
    }

    // Everything the server sends until it closes the connection (or the bound is reached).
    std::string ReadToEnd() {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + kRawTimeout;
        char buffer[16384];
        while (fd_ >= 0) {
            // Recomputed each round, so kRawTimeout bounds the whole read, not each poll; a poll
            // timeout or error ends it with what came so far.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }

    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

struct RawResponse {
    int status = 0;  // 0: no status line came
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string Header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

inline RawResponse ParseRaw(const std::string& raw) {
    RawResponse response;
    const auto end = raw.find("\r\n\r\n");
    // A reply without an HTTP/1.1 status line and a blank line yields status 0 and no headers.
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return response;
    // atoi reads the digits after the prefix, e.g. 404 from "HTTP/1.1 404 Not Found".
    response.status = std::atoi(raw.c_str() + 9);
    size_t at = raw.find("\r\n") + 2;
    while (at < end) {
        const auto lineEnd = raw.find("\r\n", at);
        const std::string line = raw.substr(at, lineEnd - at);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // Spaces after the colon are dropped; a repeated header keeps its last value.
            response.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        at = lineEnd + 2;
    }
    // The body is everything after the blank line; Content-Length is not consulted.
    response.body = raw.substr(end + 4);
    return response;
}

// One request with the given extra header lines, answered and closed.
inline RawResponse RawExchange(int port, const std::string& method, const std::string& target,
                               const std::string& headerLines = {}, const std::string& body = {}) {
    RawConnection connection(port);
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          headerLines + "Connection: close\r\n";
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    // A failed send, e.g. on a refused connection, gives an empty RawResponse with status 0.
    if (!connection.Send(request)) return {};
    return ParseRaw(connection.ReadToEnd());
}

}  // namespace update_server::testing
