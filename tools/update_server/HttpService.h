#pragma once

// The update server's HTTP front: an event-driven server (libmicrohttpd, epoll) where a waiting
// connection costs a descriptor and a little memory, not a thread. It enforces what a server on
// the internet needs before any handler runs: deadlines for the header block and the body,
// connection limits in total and per address, and size limits for the header block (431) and
// the body (413).

#include <chrono>
#include <cstdint>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quorvalib/files/UniqueFd.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace update_server {

class ConnectionDeadlines;

struct HttpLimits {
    unsigned maxConnections = 0;  // 0: what the open-file limit allows, at most 10,000
    unsigned maxPerAddress = 128;  // 0: no limit
    std::chrono::seconds headerTimeout{10};  // from the connection (or the last answer) on
    std::chrono::seconds bodyTimeout{20};    // from the end of the header block on
    std::chrono::seconds idleTimeout{30};    // no byte moved either way
    size_t maxHeaderBytes = 64 * 1024;
    size_t maxBodyBytes = 64 * 1024;
    unsigned threads = 0;  // 0: one per processor, at least 2
};

struct HttpRequest {
    std::string method;
    std::string path;  // percent-decoded
    std::string remoteAddress;
    // Query parameters, then those of a form body; the first of a name wins.
    std::multimap<std::string, std::string> params;
    std::string Param(const std::string& name) const;
    std::string Header(const std::string& name) const;

    MHD_Connection* connection = nullptr;  // for Header(); valid during the handler only
};

struct HttpReply {
    int status = 200;
    std::string contentType = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;
    // The body is one of: `text`; `size` bytes at `data`, kept alive by `keeper`; or `length`
    // bytes of `file` from `offset` on.
    std::string text;
    std::shared_ptr<const void> keeper;
    const char* data = nullptr;
    size_t size = 0;
    quorvalib::files::UniqueFd file;
    uint64_t offset = 0;
    uint64_t length = 0;
};

class HttpService {
public:
    using Handler = std::function<void(const HttpRequest&, HttpReply&)>;

    HttpService();
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Binds host:port (port 0: a free one); Port() tells which. False with a reason.
    bool Listen(const std::string& host, int port, std::string& error);
    // Answers each complete request on the bound socket with `handler`, on one of the
    // service's threads. False with a reason.
    bool Serve(const HttpLimits& limits, Handler handler, std::string& error);
    // Closes the listening socket and every connection not in a request; requests begun
    // later are not answered, those in progress are answered last on their connection. Safe
    // inside the handler.
    void RequestStop();
    // Ends every connection and the threads.
    void Stop();
    bool Running() const { return daemon_ != nullptr; }
    int Port() const { return port_; }
    // Connections shut down for missing a deadline (for tests and the log).
    uint64_t Expired() const;

private:
    struct Request;
    struct Callbacks;  // the library's callbacks, with its exact signatures
    bool _Answer(MHD_Connection* connection, const HttpRequest& request, HttpReply& reply);

    HttpLimits limits_;
    Handler handler_;
    std::unique_ptr<ConnectionDeadlines> deadlines_;
    MHD_Daemon* daemon_ = nullptr;  // stopped and freed by Stop
    int port_ = -1;
    std::mutex listenLock_;  // guards listenFd_ and quiescedFd_
    int listenFd_ = -1;      // ours until served; then the daemon's until RequestStop
    int quiescedFd_ = -1;    // given back by RequestStop, shut down; closed by Stop
    std::atomic<bool> stopping_{false};
};

}  // namespace update_server
