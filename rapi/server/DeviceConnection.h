#pragma once

// One client of tov-device, served on its own thread: the greeting with its challenge, the key
// proof when the server has a key, then one answer per request, in order.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "device/DeviceRoot.h"

namespace rapi {

class DeviceConnection {
public:
    // A client that fails the key proof is closed after this fixed delay, so guessing is slow.
    static constexpr int kRefusalDelayMs = 1000;

    // Takes the socket. `ended` is called on the connection's thread when it is done.
    DeviceConnection(int socket, std::shared_ptr<const device::DeviceRoot> root,
                     std::vector<std::byte> key, std::function<void()> ended);
    // Shuts the socket down and joins the thread; the handles of the connection are closed.
    ~DeviceConnection();

    void Start();
    // Ends the connection soon, from any thread.
    void Shutdown();
    bool Finished() const { return finished_.load(std::memory_order_acquire); }

private:
    void _Run();
    bool _Handshake();

    int socket_;
    std::shared_ptr<const device::DeviceRoot> root_;
    std::vector<std::byte> key_;
    std::function<void()> ended_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace rapi
