#pragma once

// One client of tov-device, served on its own thread: the greeting, the TLS handshake with the
// key when the server has one (every frame after it goes through TLS), then one answer per
// request, in order. The handshake must be complete within the proof time of the connection's
// start, and a proven connection that sends
// no whole request for the idle time is closed, so that no slot is held for free.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <pthread.h>
#include <vector>

#include "device/DeviceRoot.h"
#include "rapi/protocol/SecureChannel.h"
#include "rapi/server/ServerLimits.h"

namespace rapi {

class DeviceConnection {
public:
    // A client that fails the key proof is closed after this fixed delay, so guessing is slow.
    static constexpr int kRefusalDelayMs = 1000;

    // Takes the socket of a client from `source` (its address, for the limits per source).
    // `ended` is called on the connection's thread when it is done.
    DeviceConnection(int socket, std::string source, std::shared_ptr<const device::DeviceRoot> root,
                     std::vector<std::byte> key, ServerLimits limits,
                     std::function<void()> ended);
    // Shuts the socket down and joins the thread; the handles of the connection are closed.
    ~DeviceConnection();

    // Serves on a thread of its own; false (errno set) when no thread can be had.
    bool Start();
    // Ends the connection soon, from any thread.
    void Shutdown();
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    // The key is proven (or none is needed).
    bool Authenticated() const { return state_.load(std::memory_order_acquire) == kProven; }
    const std::string& Source() const { return source_; }

private:
    static constexpr int kProving = 0;
    static constexpr int kProven = 1;

    void _Run();
    void _Serve();
    bool _Send(std::span<const std::byte> frame);
    bool _Handshake();

    int socket_;
    std::string source_;
    std::shared_ptr<const device::DeviceRoot> root_;
    std::vector<std::byte> key_;
    ServerLimits limits_;
    std::function<void()> ended_;
    std::chrono::steady_clock::time_point accepted_;
    std::atomic<int> state_{kProving};
    std::atomic<bool> finished_{false};
    // The TLS session of a keyed server's connection; null: plain.
    std::unique_ptr<SecureChannel> channel_;
    // Made with pthread_create, which returns a thread that cannot be had as a result:
    // std::thread throws it from inside the library, whose unwinding ASan builds trip over.
    pthread_t thread_{};
    bool started_ = false;
};

}  // namespace rapi
