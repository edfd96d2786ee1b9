/*
 * Listens on one TCP address and gives each accepted client to a DeviceConnection that serves it
 * on its own thread. Serve polls the listener, the wake eventfd and an optional signalfd. Stop and
 * every connection's end write to that eventfd, so the loop wakes, joins finished connections and
 * checks for a stop. lock_ guards stopping_ and connections_, which Stop and ConnectionCount also
 * reach. Listen must succeed before Serve, and running out of descriptors pauses accepting with a
 * growing back-off instead of spinning.
 */
#include "rapi/server/DeviceServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>

#include "common/debug/Log.h"
#include "rapi/protocol/RapiWire.h"
#include "rapi/server/DeviceConnection.h"

TOV_DEFINE_LOG_CHANNEL(DeviceServer);

namespace rapi {
namespace {

bool IsLoopback(const sockaddr* address) {
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    }
    return false;
}

// The source a client's connections count against: its IPv4 address, or the /64 of its IPv6
// address (one host commonly holds a whole /64).
std::string SourceOf(const sockaddr_storage& peer) {
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr, text,
                    sizeof text);
        return text;
    }
    if (peer.ss_family == AF_INET6) {
        in6_addr address = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
        // A v4-mapped peer on a dual-stack listener counts as its plain IPv4 address (its last
        // four bytes), the same source an IPv4 listener would see.
        if (IN6_IS_ADDR_V4MAPPED(&address)) {
            ::inet_ntop(AF_INET, &address.s6_addr[12], text, sizeof text);
            return text;
        }
        // The low 64 bits are cleared: 2001:db8:1:2:aa:bb:cc:dd becomes "2001:db8:1:2::/64".
        std::fill(std::begin(address.s6_addr) + 8, std::end(address.s6_addr), 0);
        ::inet_ntop(AF_INET6, &address, text, sizeof text);
        return std::string(text) + "/64";
    }
    // Every peer of another family shares this one source.
    return "?";
}

}  // namespace

// One SIGCHLD can stand for several exits, so this collects every exited child without blocking
// and drops their statuses.
void ReapChildren() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

DeviceServer::DeviceServer(std::shared_ptr<const device::DeviceRoot> root, Options options)
    : root_(std::move(root)), options_(std::move(options)) {
    // A counter that Stop and each ending connection add to; one read clears it, so several
    // wake-ups are handled in one pass.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

DeviceServer::~DeviceServer() {
    // The connections go first: their threads write to wake_ when they end, so it must stay open
    // until they are joined.
    _CloseAll();
    if (listener_ >= 0) ::close(listener_);
    if (wake_ >= 0) ::close(wake_);
}

bool DeviceServer::Listen() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(options_.port);
    if (const int code = ::getaddrinfo(options_.host.c_str(), service.c_str(), &hints, &found);
        code != 0) {
        error_ = "cannot resolve '" + options_.host + "': " + gai_strerror(code);
        return false;
    }
    // Frees the list on every return below; only the first resolved address is used.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
    // Only a loopback address may be served without a key.
    if (!IsLoopback(found->ai_addr) && options_.key.empty()) {
        error_ = "listening on '" + options_.host + "' (not loopback) needs --key-file";
        return false;
    }
    // Non-blocking: the loop accepts every waiting client at once, however fast they come.
    const int fd =
        ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error_ = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    const int on = 1;
    // Accepted sockets take the listener's receive buffer size, so it is set here, before listen.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kStreamBufferBytes, sizeof(kStreamBufferBytes));
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        error_ = "cannot listen on " + options_.host + ":" + service + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // With port 0 the system picks the port, and this is the only way to learn which.
    sockaddr_storage bound{};
    socklen_t length = sizeof(bound);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort_ = ntohs(bound.ss_family == AF_INET6
                           ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    listener_ = fd;
    TOV_LOG_INFO(DeviceServer, "rapi::DeviceServer::Listen: serving '%s' on %s",
                 root_->Folder().string(), Address());
    return true;
}

std::string DeviceServer::Address() const {
    // A host with ':' is IPv6 and gets brackets, as in "[::1]:7000".
    const bool v6 = options_.host.find(':') != std::string::npos;
    return (v6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(boundPort_);
}

// The flag is set before the write, so the loop that the write wakes already sees it at the top.
void DeviceServer::Stop() {
    const uint64_t one = 1;
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof(one));
}

size_t DeviceServer::ConnectionCount() {
    std::lock_guard guard(lock_);
    return connections_.size();
}

void DeviceServer::Serve(int signalFd) {
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (stopping_) break;
        }
        // While accepting is paused, the listener is not watched (its waiting clients would
        // wake the loop at once) and the back-off bounds the wait.
        int timeout = -1;
        if (acceptPaused_) {
            // Rounded up so the loop does not wake just before the resume time and poll again with
            // a zero timeout.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                acceptResume_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                acceptPaused_ = false;
            } else {
                timeout = static_cast<int>(left.count());
            }
        }
        // poll ignores a negative descriptor, which is how the listener is left out while paused.
        pollfd watched[3] = {{acceptPaused_ ? -1 : listener_, POLLIN, 0},
                             {wake_, POLLIN, 0},
                             {signalFd, POLLIN, 0}};
        const int ready = ::poll(watched, signalFd >= 0 ? 3 : 2, timeout);
        // An interrupted poll just goes round again.
        if (ready < 0 && errno != EINTR) {
            TOV_LOG_ERROR(DeviceServer, "rapi::DeviceServer::Serve: poll failed: %s",
                          std::strerror(errno));
            break;
        }
        if (watched[1].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(wake_, &count, sizeof(count));
            // Finished connections are joined here, on the loop's thread, never on their own.
            _JoinFinished();
            acceptPaused_ = false;  // an ended connection gave its descriptors back
        }
        if (signalFd >= 0 && (watched[2].revents & POLLIN)) {
            signalfd_siginfo info{};
            if (::read(signalFd, &info, sizeof(info)) == sizeof(info)) {
                // SIGCHLD only reaps; any other signal read here ends serving.
                if (info.ssi_signo == SIGCHLD) {
                    ReapChildren();
                } else {
                    TOV_LOG_INFO(DeviceServer, "rapi::DeviceServer::Serve: signal %u, stopping",
                                 info.ssi_signo);
                    break;
                }
            }
        }
        if (watched[0].revents & POLLIN) {
            // Drains the backlog until nothing waits or accepting pauses.
            while (!acceptPaused_ && _Accept()) {
            }
        }
    }
    _CloseAll();
}

// True when the loop should try another accept at once.
bool DeviceServer::_Accept() {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof(peer);
    const int socket = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                                 SOCK_CLOEXEC);
    if (socket < 0) {
        const int error = errno;
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            // The client waits in the backlog until a descriptor is free again.
            acceptBackoff_ = std::clamp(acceptBackoff_ * 2, std::chrono::milliseconds(50),
                                        std::chrono::milliseconds(1000));
            if (acceptBackoff_ == std::chrono::milliseconds(50)) {
                TOV_LOG_WARNING(DeviceServer,
                                "rapi::DeviceServer::_Accept: out of descriptors (%s), new "
                                "clients wait",
                                std::strerror(error));
            }
            acceptPaused_ = true;
            acceptResume_ = std::chrono::steady_clock::now() + acceptBackoff_;
            return false;
        }
        // Nothing waits any more, or a client gave up before it was accepted.
        return error == ECONNABORTED || error == EINTR || error == EPROTO;
    }
    // Reset, so the next exhaustion starts at 50 ms and is logged again.
    acceptBackoff_ = std::chrono::milliseconds(0);
    std::string source = SourceOf(peer);
    // Held through the check and the push_back, so no other count can run between them.
    std::lock_guard guard(lock_);
    if (const char* full = _Full(source)) {
        // Refused at once: a flood from one source costs it its own slots only, and a
        // connection that is already proving its key keeps its place.
        if (refusedLogged_ != source) {
            TOV_LOG_WARNING(DeviceServer, "rapi::DeviceServer::_Accept: %s, refusing %s", full,
                            source);
            refusedLogged_ = source;
        }
        ::close(socket);
        return true;
    }
    refusedLogged_.clear();
    const int on = 1;
    // Small request and answer frames go out at once, and keepalive notices peers that vanish.
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    // A thread or memory that cannot be had refuses this client; the server goes on.
    std::unique_ptr<DeviceConnection> connection;
    try {
        connection = std::make_unique<DeviceConnection>(socket, std::move(source), root_,
                                                        options_.key, options_.limits, [this] {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof(one));
        });
        if (!connection->Start()) {
            TOV_LOG_WARNING(DeviceServer,
                            "rapi::DeviceServer::_Accept: cannot serve a new client (no thread: "
                            "%s), refused",
                            std::strerror(errno));
            // The connection is destroyed on return; it never started, so its destructor closes
            // the socket without a join.
            return true;  // the connection closes its socket
        }
    } catch (const std::exception& error) {
        TOV_LOG_WARNING(DeviceServer,
                        "rapi::DeviceServer::_Accept: cannot serve a new client (%s), refused",
                        error.what());
        // If make_unique threw, no connection owns the socket, so it is closed here.
        if (!connection) ::close(socket);
        return true;  // the connection, if made, closes its socket
    }
    connections_.push_back(std::move(connection));
    TOV_LOG_DEBUG(DeviceServer, "rapi::DeviceServer::_Accept: %u connections",
                  connections_.size());
    return true;
}

const char* DeviceServer::_Full(const std::string& source) const {
    size_t held = 0;
    size_t proving = 0;
    size_t provingFromSource = 0;
    for (const auto& connection : connections_) {
        if (connection->Finished()) continue;
        ++held;
        if (!connection->Authenticated()) {
            ++proving;
            if (connection->Source() == source) ++provingFromSource;
        }
    }
    if (held >= options_.limits.maxConnections) return "every connection slot is taken";
    if (options_.key.empty()) return nullptr;
    if (provingFromSource >= options_.limits.maxUnauthenticatedPerSource) {
        return "its share of connections without the key is taken";
    }
    if (proving >= options_.limits.maxUnauthenticated) {
        return "every slot for connections without the key is taken";
    }
    return nullptr;
}

void DeviceServer::_JoinFinished() {
    std::list<std::unique_ptr<DeviceConnection>> finished;
    {
        std::lock_guard guard(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->Finished()) {
                // Splicing moves the node without destroying it, so no destructor runs under the
                // lock.
                finished.splice(finished.end(), connections_, it++);
            } else {
                ++it;
            }
        }
    }
    // Each destructor joins its thread, so Stop and ConnectionCount never wait on a join.
    finished.clear();  // joins outside the lock
}

void DeviceServer::_CloseAll() {
    std::list<std::unique_ptr<DeviceConnection>> all;
    {
        std::lock_guard guard(lock_);
        // Taken out under the lock; connections_ is left empty.
        all.swap(connections_);
    }
    // Every socket is shut down before any join, so all threads end together rather than one after
    // another.
    for (auto& connection : all) connection->Shutdown();
    all.clear();
}

}  // namespace rapi
