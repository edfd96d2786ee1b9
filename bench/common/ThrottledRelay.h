#pragma once
// A TCP relay on loopback whose connections together carry at most a given number of bytes a
// second, both directions counted (a token bucket): a link of that speed in front of a server
// of this machine. Every accepted connection is relayed to the target set before the first one
// arrives. Stopped and joined when it goes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class ThrottledRelay {
public:
    // `bytesPerSecond`: the link's speed; 0 relays at full speed.
    explicit ThrottledRelay(double bytesPerSecond) : rate_(bytesPerSecond) {
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (stop_ < 0 || listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }

    ~ThrottledRelay() {
        if (stop_ >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
        }
        if (acceptor_.joinable()) acceptor_.join();
        {
            std::lock_guard guard(lock_);
            for (const auto& link : links_) {
                ::shutdown(link->client, SHUT_RDWR);
                ::shutdown(link->server, SHUT_RDWR);
            }
        }
        for (const auto& link : links_) {
            for (std::thread& pump : link->pumps) pump.join();
            ::close(link->client);
            ::close(link->server);
        }
        if (listener_ >= 0) ::close(listener_);
        if (stop_ >= 0) ::close(stop_);
    }

    ThrottledRelay(const ThrottledRelay&) = delete;
    ThrottledRelay& operator=(const ThrottledRelay&) = delete;

    // 0 when it could not listen.
    int Port() const { return port_; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Starts relaying to the server at 127.0.0.1:`port`.
    void Start(int port) {
        targetPort_ = port;
        acceptor_ = std::thread([this] { _Accept(); });
    }

private:
    struct Link {
        int client = -1;
        int server = -1;
        std::vector<std::thread> pumps;
    };

    void _Accept() {
        for (;;) {
            pollfd wait[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(wait, 2, -1) < 0 && errno != EINTR) return;
            if (wait[1].revents) return;
            if (!(wait[0].revents & POLLIN)) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(targetPort_));
            if (server < 0 ||
                ::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                if (server >= 0) ::close(server);
                ::close(client);
                continue;
            }
            std::lock_guard guard(lock_);
            auto link = std::make_unique<Link>();
            link->client = client;
            link->server = server;
            link->pumps.emplace_back([this, client, server] { _Pump(client, server); });
            link->pumps.emplace_back([this, client, server] { _Pump(server, client); });
            links_.push_back(std::move(link));
        }
    }

    // One direction, until its end; the end is passed on.
    void _Pump(int from, int to) {
        std::vector<char> buffer(64 << 10);
        for (;;) {
            const ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            _Take(static_cast<size_t>(got));
            size_t sent = 0;
            while (sent < static_cast<size_t>(got)) {
                const ssize_t put = ::send(to, buffer.data() + sent, got - sent, MSG_NOSIGNAL);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) {
                    ::shutdown(from, SHUT_RDWR);
                    return;
                }
                sent += static_cast<size_t>(put);
            }
        }
        ::shutdown(to, SHUT_WR);
    }

    // Waits until the link has carried no more than its speed allows with `bytes` more. The
    // link's pace is kept by the clock: waiting for time is what a throttle is.
    void _Take(size_t bytes) {
        if (rate_ <= 0) return;
        std::chrono::steady_clock::time_point due;
        {
            std::lock_guard guard(lock_);
            const auto now = std::chrono::steady_clock::now();
            // A link idle for a while may send a burst of a tenth of a second at once.
            const auto burst = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::milliseconds(100));
            next_ = std::max(next_, now - burst);
            next_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(static_cast<double>(bytes) / rate_));
            due = next_;
        }
        std::this_thread::sleep_until(due);
    }

    const double rate_;
    int listener_ = -1;
    int stop_ = -1;
    int port_ = 0;
    int targetPort_ = 0;
    std::thread acceptor_;
    std::mutex lock_;
    std::chrono::steady_clock::time_point next_{};
    std::list<std::unique_ptr<Link>> links_;
};

}  // namespace bench
