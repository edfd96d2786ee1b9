#pragma once

// Deadlines for the connections of an event-driven HTTP server, which only knows idle
// timeouts: a client that trickles its header block one byte at a time is never idle. A
// connection past its deadline has its socket shut down, which the server sees as the client
// leaving; one watcher thread waits for the earliest deadline.

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace update_server {

class ConnectionDeadlines {
public:
    using Clock = std::chrono::steady_clock;

    ConnectionDeadlines();
    ~ConnectionDeadlines();
    ConnectionDeadlines(const ConnectionDeadlines&) = delete;
    ConnectionDeadlines& operator=(const ConnectionDeadlines&) = delete;

    // A new connection (`key` identifies it until Remove) on socket `fd`.
    void Add(const void* key, int fd, Clock::time_point deadline);
    // The connection must have made progress by `deadline`; Clock::time_point::max(): none.
    // `inRequest`: a complete header block is being answered (ShutdownIdle leaves it alone).
    void Arm(const void* key, Clock::time_point deadline, bool inRequest);
    // Shuts down every connection that is not in a request: waiting for one, or mid-way
    // through a header block.
    void ShutdownIdle();
    // Called before the server closes the socket, so a reused descriptor is never shut down.
    void Remove(const void* key);
    // Connections shut down for being late since the start.
    uint64_t Expired();

private:
    struct Entry {
        int fd = -1;
        sockaddr_storage peer{};  // compared again before the shutdown
        Clock::time_point deadline;
        bool inRequest = false;
    };
    void _Watch();
    void _Remove(const void* key);  // with lock_ held
    void _Schedule(const void* key, Entry& entry, Clock::time_point deadline);

    std::mutex lock_;  // guards everything below
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<const void*, Entry> entries_;
    std::set<std::pair<Clock::time_point, const void*>> order_;
    uint64_t expired_ = 0;
    std::thread watcher_;  // last: started once the rest exists
};

}  // namespace update_server
