#pragma once

// tov-device's listener: accepts connections on one address and serves each on its own thread
// until Stop. Listening on an address other than loopback needs a shared key, which every
// connection proves before its first request. Connections still proving the key hold at most
// ServerLimits::maxUnauthenticated slots, and those of one source address at most
// maxUnauthenticatedPerSource: a new connection over either is refused at once (none already
// proving is evicted), so a flood from one source leaves the owner's slots free. When
// accepting runs out of descriptors, the server stops accepting until a connection ends or a
// back-off passes.

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/DeviceRoot.h"
#include "rapi/server/ServerLimits.h"

namespace rapi {

class DeviceConnection;

class DeviceServer {
public:
    struct Options {
        std::string host = "127.0.0.1";
        uint16_t port = 990;
        std::vector<std::byte> key;  // empty: no key proof
        ServerLimits limits;
    };

    DeviceServer(std::shared_ptr<const device::DeviceRoot> root, Options options);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Binds and listens. False with Error() set (a non-loopback address without a key, an
    // address that cannot be used).
    bool Listen();
    const std::string& Error() const { return error_; }
    // "HOST:PORT" with the port actually bound.
    std::string Address() const;

    // Serves until Stop; also watches `signalFd` (a signalfd, or -1): SIGCHLD reaps ended
    // device programs, any other signal stops. Then closes every connection and returns.
    void Serve(int signalFd = -1);
    // From any thread.
    void Stop();

    size_t ConnectionCount();

private:
    // Accepts one waiting client (serves or refuses it). False when none waits or accepting
    // has to pause.
    bool _Accept();
    // Why a new connection from `source` is refused (a text for the log), or null. Under lock_.
    const char* _Full(const std::string& source) const;
    void _JoinFinished();
    void _CloseAll();

    std::shared_ptr<const device::DeviceRoot> root_;
    Options options_;
    std::string error_;
    int listener_ = -1;
    int wake_ = -1;  // eventfd: Stop, or a connection that ended
    uint16_t boundPort_ = 0;
    std::mutex lock_;
    bool stopping_ = false;
    // Accepting ran out of descriptors: not before this time, or before a connection ends.
    bool acceptPaused_ = false;
    std::chrono::steady_clock::time_point acceptResume_;
    std::chrono::milliseconds acceptBackoff_{0};
    std::list<std::unique_ptr<DeviceConnection>> connections_;
    // The source last refused: a flood is logged once, not once per connection.
    std::string refusedLogged_;
};

// Reaps every ended child process without waiting.
void ReapChildren();

}  // namespace rapi
