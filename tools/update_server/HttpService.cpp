/*
 * Runs the update server's HTTP front on libmicrohttpd. Listen binds a socket, and Serve hands it
 * to an epoll daemon with a thread pool, whose static Callbacks turn the library's events into
 * calls on the service. Notify registers each connection with deadlines_ and removes it when it
 * closes. Access arms the body deadline once the header block is in, refuses oversized requests,
 * collects the body, then builds an HttpRequest for the handler. Completed frees the per-request
 * state and re-arms the header deadline, and _Answer turns an HttpReply into a library response.
 * Listen must precede Serve; RequestStop quiesces the daemon and Stop tears it down.
 */
#include "tools/update_server/HttpService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/debug/Log.h"
#include "quorvalib/files/HexDigit.h"
#include "tools/update_server/ConnectionDeadlines.h"

TOV_DEFINE_LOG_CHANNEL(HttpService);

namespace update_server {
namespace {

using Clock = ConnectionDeadlines::Clock;
using quorvalib::files::HexDigitValue;

// Upper bound for the total connection limit, whatever the open-file limit would allow; see
// ConnectionLimit.
constexpr unsigned kMostConnections = 10000;
// Pending connections the kernel queues before the daemon accepts them.
constexpr int kBacklog = 1024;
// The connection's memory: the header block, then the answer's header; anything larger than
// this is refused by the library itself with 431.
constexpr size_t kConnectionMemory = 96 * 1024;

// Routes the library's error log into this channel at debug level. The message is formatted into
// 512 bytes, so a longer one is cut short, and trailing newlines from the library's format are
// dropped.
void LogFromLibrary(void*, const char* format, va_list arguments) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    std::string text = line;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    TOV_LOG_DEBUG(HttpService, "%s", text);
}

// Gives the client's numeric address for the access log, or '?' when there is none or it is
// neither IPv4 nor IPv6; INET6_ADDRSTRLEN has room for either form.
std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (!address) return text;
    if (address->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                    sizeof text);
    } else if (address->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                    sizeof text);
    }
    return text;
}

// Decodes one form field: '+' becomes a space and '%' with two hex digits becomes that byte, so
// 'a+b%2Fc' gives 'a b/c'. A '%' not followed by two hex digits is copied as it is.
std::string FormDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
                   HexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits an x-www-form-urlencoded body on '&' into decoded name/value pairs added to `params`. A
// pair without '=' gets an empty value and empty pairs are skipped, so 'a=1&&b' adds a=1 and b=''.
void ParseForm(const std::string& body, std::multimap<std::string, std::string>& params) {
    size_t at = 0;
    // The '<=' lets the text after the last '&' be read: for 'a=1' the first pass takes all three
    // bytes and sets `at` to 4, which ends the loop. An empty body makes one pass over an empty
    // pair.
    while (at <= body.size()) {
        // find gives npos past the last '&', which the min turns into the end of the body.
        const auto end = std::min(body.find('&', at), body.size());
        const std::string pair = body.substr(at, end - at);
        if (!pair.empty()) {
            const auto equals = pair.find('=');
            params.emplace(FormDecode(pair.substr(0, equals)),
                           equals == std::string::npos ? "" : FormDecode(pair.substr(equals + 1)));
        }
        at = end + 1;
    }
}

// Called by the library for each query argument; a null key or value is stored as empty, and
// MHD_YES keeps the iteration going.
MHD_Result AddArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
    static_cast<std::multimap<std::string, std::string>*>(cls)->emplace(key ? key : "",
                                                                         value ? value : "");
    return MHD_YES;
}

// Caps the connection count by the open-file limit at half of what remains after 64 descriptors,
// so a soft limit of 1024 gives (1024-64)/2 = 480. A limit of 128 or less gives 32, and the cap
// never exceeds kMostConnections. A wanted value of 0 takes that cap, and a non-zero one is
// lowered to it.
unsigned ConnectionLimit(unsigned wanted) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Room for the repository's files being sent, the listening socket and the log.
    const rlim_t usable = files.rlim_cur > 128 ? (files.rlim_cur - 64) / 2 : 32;
    const unsigned most = static_cast<unsigned>(std::min<rlim_t>(usable, kMostConnections));
    return wanted == 0 ? most : std::min(wanted, most);
}

// Binds a non-blocking listening socket to the first address getaddrinfo returns for host:port and
// returns its descriptor, or -1 with `error` set. The port actually bound goes to `boundPort`, so
// port 0 reports the one the kernel chose.
int ListenOn(const std::string& host, int port, int& boundPort, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE gives a wildcard address when host is empty; AI_NUMERICSERV fits a service that
    // is always the decimal port.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0 ||
        !found) {
        error = "cannot listen on " + host + ":" + service + ": unknown address";
        return -1;
    }
    // Frees the address list on every return below.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    quorvalib::files::UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int yes = 1;
    const int no = 0;
    // SO_REUSEADDR only: SO_REUSEPORT would let a second server share the port.
    if (fd) ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // Clearing IPV6_V6ONLY lets an IPv6 wildcard socket accept IPv4 clients too, as mapped
    // addresses.
    if (fd && found->ai_family == AF_INET6) {
        ::setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
    // On these failures UniqueFd closes the descriptor by itself.
    if (!fd || ::bind(fd.Get(), found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(fd.Get(), kBacklog) != 0) {
        error = "cannot listen on " + host + ":" + service;
        return -1;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort = ntohs(bound.ss_family == AF_INET6
                          ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // Ownership passes to the caller; the UniqueFd no longer closes it.
    return fd.Release();
}

// Releases the bytes a reply shared with the library once it is done with them.
void ReleaseKeeper(void* keeper) {
    // The temporary unique_ptr adopts the heap-held shared_ptr and destroys it at the end of the
    // statement, which drops this reply's reference to the bytes.
    std::unique_ptr<std::shared_ptr<const void>>(static_cast<std::shared_ptr<const void>*>(keeper));
}

}  // namespace

// Per request: the body collected so far.
struct HttpService::Request {
    // Bytes gathered across Access calls, never more than maxBodyBytes.
    std::string body;
};

// Static functions, so that they fit the library's C callback pointers; each receives the
// HttpService as its `self` argument.
struct HttpService::Callbacks {
    static MHD_Result Access(void* self, MHD_Connection* connection, const char* url,
                             const char* method, const char* version, const char* upload,
                             size_t* uploadSize, void** state);
    static void Completed(void* self, MHD_Connection* connection, void** state,
                          MHD_RequestTerminationCode why);
    static void Notify(void* self, MHD_Connection* connection, void** socketState,
                       MHD_ConnectionNotificationCode why);
};

// An absent name and an empty value both give the empty string.
std::string HttpRequest::Param(const std::string& name) const {
    const auto found = params.find(name);
    return found == params.end() ? std::string() : found->second;
}

// Reads a request header through the library; a request without a connection, or a missing header,
// gives the empty string.
std::string HttpRequest::Header(const std::string& name) const {
    const char* value =
        connection ? MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name.c_str()) : nullptr;
    return value ? value : "";
}

HttpService::HttpService() = default;

// Stop ends the daemon and closes whatever socket is still held before the members go.
HttpService::~HttpService() { Stop(); }

// Stop comes first, so a socket or daemon from an earlier call is closed before the new bind. The
// lock is taken only to publish the new descriptor and port.
bool HttpService::Listen(const std::string& host, int port, std::string& error) {
    Stop();
    int bound = -1;
    const int fd = ListenOn(host, port, bound, error);
    if (fd < 0) {
        TOV_LOG_ERROR(HttpService, "%s", error);
        return false;
    }
    std::lock_guard guard(listenLock_);
    listenFd_ = fd;
    port_ = bound;
    return true;
}

// Starts the daemon on the socket from Listen and is refused without a socket or when already
// serving. limits_, handler_ and deadlines_ are set before the daemon starts because its threads
// read them from every callback without a lock.
bool HttpService::Serve(const HttpLimits& limits, Handler handler, std::string& error) {
    int fd = -1;
    {
        std::lock_guard guard(listenLock_);
        fd = listenFd_;
    }
    if (fd < 0 || daemon_) {
        error = "the HTTP service has no socket to serve";
        return false;
    }
    limits_ = limits;
    handler_ = std::move(handler);
    stopping_ = false;
    deadlines_ = std::make_unique<ConnectionDeadlines>();
    const unsigned threads =
        limits_.threads ? limits_.threads : std::max(2u, std::thread::hardware_concurrency());
    const unsigned total = ConnectionLimit(limits_.maxConnections);
    // Port 0 and no accept-policy callback, since the socket comes through
    // MHD_OPTION_LISTEN_SOCKET, and `this` is each callback's closure. The header and body
    // deadlines are not library options: Notify, Access and Completed enforce them through
    // deadlines_, while the library enforces only the idle timeout.
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
        &Callbacks::Access, this,
        MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_THREAD_POOL_SIZE, threads,
        MHD_OPTION_CONNECTION_LIMIT, total,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.maxPerAddress,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(limits_.idleTimeout.count()),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_NOTIFY_COMPLETED,
        &Callbacks::Completed, this,
        MHD_OPTION_NOTIFY_CONNECTION,
        &Callbacks::Notify, this,
        MHD_OPTION_EXTERNAL_LOGGER, &LogFromLibrary, nullptr,
        MHD_OPTION_END);
    // The listening descriptor stays recorded in listenFd_, where Stop's branch without a daemon
    // closes it.
    if (!daemon_) {
        deadlines_.reset();
        error = "cannot start the HTTP service on port " + std::to_string(port_);
        TOV_LOG_ERROR(HttpService, "%s", error);
        return false;
    }
    TOV_LOG_INFO(HttpService,
                 "%u threads; at most %u connections, %u per address; header block within %llds, "
                 "body within %llds, idle %llds.",
                 threads, total, limits_.maxPerAddress,
                 static_cast<long long>(limits_.headerTimeout.count()),
                 static_cast<long long>(limits_.bodyTimeout.count()),
                 static_cast<long long>(limits_.idleTimeout.count()));
    return true;
}

// stopping_ is set before the lock is taken, so from here on Access refuses requests not yet begun
// and _Answer marks every answer with Connection: close.
void HttpService::RequestStop() {
    stopping_ = true;
    std::lock_guard guard(listenLock_);
    if (!daemon_ || listenFd_ < 0) return;
    // From now on the daemon leaves the socket alone, but a worker may still be returning from
    // a wait on it: it is shut down (new clients are refused at once, those in the backlog
    // reset) and closed only after the threads are joined, so its number cannot be reused
    // under them.
    const MHD_socket quiesced = MHD_quiesce_daemon(daemon_);
    // A negative result leaves nothing to shut down or keep for Stop.
    if (quiesced >= 0) {
        ::shutdown(quiesced, SHUT_RDWR);
        quiescedFd_ = quiesced;
    }
    // Cleared so that a second RequestStop returns early and Stop does not close the socket, which
    // now belongs to the daemon or to quiescedFd_.
    listenFd_ = -1;
    // Kept-alive connections waiting for a request end now; those in a request after it.
    deadlines_->ShutdownIdle();
}

// Can be called repeatedly and without Serve. With a daemon it joins the threads before freeing
// deadlines_; without one it closes a socket that was bound but never served.
void HttpService::Stop() {
    if (daemon_) {
        stopping_ = true;
        MHD_stop_daemon(daemon_);  // joins the threads; closes the listening socket unless quiesced
        daemon_ = nullptr;
        // Freed only after MHD_stop_daemon returns, because callbacks that use it may run until
        // then.
        deadlines_.reset();
        std::lock_guard guard(listenLock_);
        if (quiescedFd_ >= 0) ::close(quiescedFd_);
        quiescedFd_ = -1;
    } else {
        std::lock_guard guard(listenLock_);
        if (listenFd_ >= 0) ::close(listenFd_);  // bound, never served
    }
    // Whichever branch ran, listenFd_ no longer names a descriptor of ours.
    std::lock_guard guard(listenLock_);
    listenFd_ = -1;
}

// Zero when not serving, since the counter lives in deadlines_.
uint64_t HttpService::Expired() const { return deadlines_ ? deadlines_->Expired() : 0; }

// Registers a new connection with its descriptor and a header deadline counted from now. Any other
// notification, meaning the connection closed, removes it, so deadlines_ holds only open
// connections.
void HttpService::Callbacks::Notify(void* self, MHD_Connection* connection, void**,
                                    MHD_ConnectionNotificationCode why) {
    auto* service = static_cast<HttpService*>(self);
    if (why == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (info) {
            service->deadlines_->Add(connection, info->connect_fd,
                                     Clock::now() + service->limits_.headerTimeout);
        }
    } else {
        service->deadlines_->Remove(connection);
    }
}

// Called by the library whenever a request ends, answered or not. Clearing *state lets the next
// request on a kept-alive connection enter the first-call branch of Access again.
void HttpService::Callbacks::Completed(void* self, MHD_Connection* connection, void** state,
                                       MHD_RequestTerminationCode) {
    // Adopted, so it is freed however the request ended.
    std::unique_ptr<Request> request(static_cast<Request*>(*state));
    *state = nullptr;
    // The next request on this connection has its own header deadline.
    auto* service = static_cast<HttpService*>(self);
    service->deadlines_->Arm(connection, Clock::now() + service->limits_.headerTimeout, false);
}

// The library calls this first when the header block is complete, with *state null. It then calls
// once per body piece with *uploadSize non-zero, and once more with *uploadSize zero when the
// answer is due. Returning MHD_NO closes the connection without an answer.
MHD_Result HttpService::Callbacks::Access(void* self, MHD_Connection* connection,
                                          const char* url, const char* method, const char*,
                                          const char* upload, size_t* uploadSize, void** state) {
    auto* service = static_cast<HttpService*>(self);
    const HttpLimits& limits = service->limits_;
    if (*state == nullptr) {
        // Once a stop was requested, a request not yet begun is not answered: the client
        // finds no server, as after the stop.
        if (service->stopping_.load()) return MHD_NO;
        // The header block is complete: its deadline ends, the body's begins.
        service->deadlines_->Arm(connection, Clock::now() + limits.bodyTimeout, true);
        *state = std::make_unique<Request>().release();  // freed by _Completed
        // A request over a limit is answered at once, before any of its body is read.
        HttpReply refusal;
        const MHD_ConnectionInfo* header =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        const char* length =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        // The header block size comes from the library. A size over maxHeaderBytes but within
        // kConnectionMemory gets 431 here; a larger one gets the library's own 431.
        if (header && header->header_size > limits.maxHeaderBytes) {
            refusal.status = MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE;
            refusal.text = "Request header fields too large\n";
        } else if (length && std::strtoull(length, nullptr, 10) > limits.maxBodyBytes) {
            refusal.status = MHD_HTTP_CONTENT_TOO_LARGE;
            refusal.text = "Request body too large\n";
        } else {
            return MHD_YES;  // the body (if any) follows
        }
        // The refusal is logged with its method and path; the client address is left empty.
        HttpRequest request;
        request.method = method;
        request.path = url;
        request.connection = connection;
        // Connection: close ends the connection after the refusal, so the unread body is never
        // taken as a next request.
        refusal.headers.emplace_back("Connection", "close");
        return service->_Answer(connection, request, refusal) ? MHD_YES : MHD_NO;
    }
    auto* collected = static_cast<Request*>(*state);
    if (*uploadSize != 0) {
        // A chunked body has no length to refuse early; one that grows too large ends here.
        if (collected->body.size() + *uploadSize > limits.maxBodyBytes) return MHD_NO;
        // Each piece is taken whole, and setting *uploadSize to 0 tells the library it was
        // consumed.
        collected->body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    // No deadline applies while the handler runs and the reply is queued; Completed re-arms the
    // header deadline when the request ends.
    service->deadlines_->Arm(connection, Clock::time_point::max(), true);  // answering now

    HttpRequest request;
    request.method = method;
    request.path = url;
    request.connection = connection;
    const MHD_ConnectionInfo* client =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    request.remoteAddress = AddressText(client ? client->client_addr : nullptr);
    // Query arguments go in first, and the form body's pairs after them.
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &AddArgument, &request.params);
    // A prefix match, so 'application/x-www-form-urlencoded; charset=UTF-8' is parsed too; a body
    // of any other type is not used here.
    if (request.Header("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
        ParseForm(collected->body, request.params);
    }
    HttpReply reply;
    // Runs on one of the daemon's threads; request.connection is usable only during this call.
    service->handler_(request, reply);
    return service->_Answer(connection, request, reply) ? MHD_YES : MHD_NO;
}

// Builds the library response from one of the reply's three bodies, checked in order: a file with
// a non-zero length, then `data`, then `text`. A file with length 0 falls through to the next
// form. Returns false, which Access turns into MHD_NO, when the response cannot be made or queued.
bool HttpService::_Answer(MHD_Connection* connection, const HttpRequest& request,
                         HttpReply& reply) {
    MHD_Response* response = nullptr;
    uint64_t sent = 0;
    if (reply.file && reply.length > 0) {
        sent = reply.length;
        // The library owns the descriptor from here on and sends it with sendfile.
        response = MHD_create_response_from_fd_at_offset64(reply.length, reply.file.Release(),
                                                           reply.offset);
    } else if (reply.data) {
        sent = reply.size;
        // The keeper moves to the heap so that its reference lives until the library calls
        // ReleaseKeeper; if no response is made, the unique_ptr frees it on return.
        auto keeper = std::make_unique<std::shared_ptr<const void>>(std::move(reply.keeper));
        // The library only reads the buffer; its signature predates const.
        response = MHD_create_response_from_buffer_with_free_callback_cls(
            reply.size, const_cast<char*>(reply.data), &ReleaseKeeper, keeper.get());
        if (response) keeper.release();  // freed by ReleaseKeeper
    } else {
        // MHD_RESPMEM_MUST_COPY makes the library copy the text, since the reply is gone once
        // Access returns.
        sent = reply.text.size();
        response = MHD_create_response_from_buffer(reply.text.size(), reply.text.data(),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (!response) return false;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    for (const auto& [name, value] : reply.headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    // During a stop every answer ends its connection, so kept-alive clients send no further
    // request.
    if (stopping_.load()) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    // Drops only this reference; the queued response stays with the connection until it is sent.
    MHD_destroy_response(response);
    // The logged byte count is the body's size as given by the reply, not what reached the client.
    TOV_LOG_INFO(HttpService, "%s %s %s -> %d (%llu bytes)", request.remoteAddress,
                 request.method, request.path, reply.status, static_cast<unsigned long long>(sent));
    return queued == MHD_YES;
}

}  // namespace update_server
