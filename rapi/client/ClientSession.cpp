/*
 * Client side of a device-protocol connection. Open connects over TCP within one deadline, checks
 * the server's greeting and protocol version, and sets up a keyed SecureChannel when the server
 * asks for a key. A ClientSession sends request frames and reads answers under a mutex.
 * WriteBehind sends file writes without waiting for their answers and queues them in pending_
 * until the bytes in flight exceed a window; failed writes are recorded per handle to be collected
 * later. Before each Call, a connection the server closed while idle is reopened when no handles
 * are open. Once set, broken_ is never cleared.
 */
#include "rapi/client/ClientSession.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <utility>

namespace rapi {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, clamped to 0 once it has passed, so poll then returns at
// once.
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void SetReceiveTimeout(int socket, int milliseconds) {
    // Sets both the receive and the send timeout. For example, 1500 ms becomes {1 s, 500000 µs}.
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

// A connected socket, or -1.
int ConnectSocket(const std::string& host, uint16_t port, Clock::time_point deadline,
                  std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port is passed as a decimal string, and AF_UNSPEC lets the resolver offer both IPv4 and
    // IPv6 addresses, which are tried in its order.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int code = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        code != 0) {
        error = "cannot resolve '" + host + "': " + gai_strerror(code);
        return -1;
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
    // Preset so that it is the message returned when every address fails.
    error = "no server answers at " + host + ":" + std::to_string(port);
    for (const addrinfo* address = found; address; address = address->ai_next) {
        // Nonblocking, so that poll can bound the connect by the shared deadline. Once that
        // deadline has passed, the remaining addresses get 0 ms.
        const int fd = ::socket(address->ai_family,
                                address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kStreamBufferBytes, sizeof(kStreamBufferBytes));
        int result = ::connect(fd, address->ai_addr, address->ai_addrlen);
        if (result != 0 && errno == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            int soError = ETIMEDOUT;
            socklen_t length = sizeof(soError);
            // SO_ERROR gives the outcome of the connect. If poll times out or fails, soError stays
            // ETIMEDOUT and the address is skipped.
            if (::poll(&wait, 1, RemainingMs(deadline)) == 1) {
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
            }
            result = soError == 0 ? 0 : -1;
        }
        // Back to blocking mode, so later sends and receives are bounded by the socket timeouts.
        // TCP_NODELAY sends small request frames at once.
        if (result == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

bool IsLoopback(const sockaddr_storage& peer) {
    if (peer.ss_family == AF_INET) {
        return (ntohl(reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr) >> 24) == 127;
    }
    if (peer.ss_family == AF_INET6) {
        // Only ::1 counts; an IPv4-mapped loopback address does not.
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr);
    }
    return false;
}

// Closes a socket unless it is released.
struct SocketGuard {
    int fd;
    ~SocketGuard() {
        if (fd >= 0) ::close(fd);
    }
    int Release() { return std::exchange(fd, -1); }
};

}  // namespace

ClientSession::Opened ClientSession::Open(const std::string& address, const std::string& keyFile,
                                          std::string& error) {
    std::string host;
    uint16_t port = 0;
    if (!ParseAddress(address, host, port)) {
        error = "the server address '" + address + "' is not HOST:PORT";
        return {};
    }
    // One deadline covers the connect, the greeting and the key handshake.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    const int fd = ConnectSocket(host, port, deadline, error);
    if (fd < 0) return {};
    SocketGuard closer{fd};

    // At least 1 ms, because a zero timeout on a socket means waiting forever.
    SetReceiveTimeout(fd, std::max(1, RemainingMs(deadline)));
    std::array<std::byte, kGreetingSize> greeting{};
    if (!ReceiveAll(fd, greeting) || std::memcmp(greeting.data(), kGreetingMagic, 4) != 0) {
        error = "the server at " + address + " does not speak the device protocol";
        return {};
    }
    // The greeting is laid out as 4 magic bytes, a u16 version, u16 flags and the challenge.
    WireReader in(greeting);
    std::span<const std::byte> magic, challenge;
    uint16_t version = 0, flags = 0;
    in.Raw(4, magic);
    in.U16(version);
    in.U16(flags);
    in.Raw(kChallengeSize, challenge);
    if (version != kProtocolVersion) {
        error = "the server at " + address + " speaks protocol version " + std::to_string(version) +
                ", this library version " + std::to_string(kProtocolVersion) +
                ": update the older of the two";
        return {};
    }
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof(peer);
    // If getpeername fails, the peer is treated as remote, which makes the key-file check below
    // apply.
    const bool loopback = ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
                          IsLoopback(peer);
    std::unique_ptr<SecureChannel> channel;
    if (flags & kGreetingKeyRequired) {
        std::vector<std::byte> key;
        if (keyFile.empty()) {
            error = "the server at " + address + " asks for a key, and no key file is set";
            return {};
        }
        if (!LoadKeyFile(keyFile, key, error)) return {};
        std::string why;
        channel = SecureChannel::Handshake(fd, SecureChannel::Role::Client, key, deadline, why);
        // The key bytes are wiped whether or not the handshake succeeded.
        OPENSSL_cleanse(key.data(), key.size());
        if (!channel) {
            error = "the server at " + address +
                    " did not prove the key (a wrong key, or not the server that holds it): " +
                    why;
            return {};
        }
    } else if (!keyFile.empty() && !loopback) {
        // Off this machine, a server that asks for no key may be anyone in between.
        error = "the server at " + address + " asks for no key and would not protect the "
                "connection, while a key file is set: refused";
        return {};
    }
    // From here on, the per-request timeout replaces the connect deadline.
    SetReceiveTimeout(fd, kRequestTimeoutSeconds * 1000);
    // Releasing hands the socket to the session so the guard does not close it.
    return {closer.Release(), std::move(channel)};
}

std::shared_ptr<ClientSession> ClientSession::Connect(const std::string& address,
                                                      const std::string& keyFile,
                                                      std::string& error) {
    Opened opened = Open(address, keyFile, error);
    if (opened.socket < 0) return nullptr;
    // Private constructor (a session exists only connected): std::make_shared cannot reach it.
    return std::shared_ptr<ClientSession>(new ClientSession(std::move(opened), address, keyFile));
}

ClientSession::~ClientSession() {
    // The channel is destroyed while its socket is still open.
    channel_.reset();
    ::close(socket_);
}

// The socket is shut down but not closed, so socket_ stays a valid descriptor until the destructor
// or _Reconnect closes it.
void ClientSession::_Break() {
    broken_ = true;
    pending_.clear();
    pendingBytes_ = 0;
    ::shutdown(socket_, SHUT_RDWR);
}

bool ClientSession::_Send(const WireWriter& request, std::span<const std::byte> data) {
    std::byte header[4];
    const uint32_t size = static_cast<uint32_t>(request.Body().size() + data.size());
    // The header holds the body-plus-data length in little-endian order. For example, 0x0102 is
    // sent as 02 01 00 00.
    for (int i = 0; i < 4; ++i) header[i] = static_cast<std::byte>((size >> (8 * i)) & 0xFF);
    if (SendFrame(socket_, channel_.get(), header, request.Body(), data)) return true;
    _Break();
    return false;
}

bool ClientSession::_Receive(CallAnswer& answer) {
    std::vector<std::byte> body;
    // No deadline of its own here; the wait relies on the socket's receive timeout. Any status
    // other than Ok breaks the session.
    if (ReceiveFrameOn(socket_, channel_.get(), body, kMaxFrameBody, Clock::time_point::max()) ==
        FrameStatus::Ok) {
        WireReader in(body);
        if (in.U32(answer.result) && in.U32(answer.error)) {
            answer.fields.assign(body.begin() + 8, body.end());
            return true;
        }
    }
    _Break();
    return false;
}

bool ClientSession::_ReceivePending() {
    CallAnswer answer;
    if (!_Receive(answer)) return false;
    // Answers come back in request order, so the oldest pending write owns this answer. A zero
    // result, or fewer bytes written than sent, records a failure. An error of 0 becomes
    // ERROR_WRITE_FAULT. emplace keeps the first failure recorded for a handle.
    const PendingWrite write = pending_.front();
    pending_.pop_front();
    pendingBytes_ -= write.size;
    uint32_t written = 0;
    WireReader(answer.fields).U32(written);
    if (!answer.result || written < write.size) {
        failedWrites_.emplace(write.handle, answer.error ? answer.error : device::ERROR_WRITE_FAULT);
    }
    return true;
}

bool ClientSession::_ClosedByServer() {
    // Between requests nothing may arrive: anything readable is the end of the connection.
    // With writes in flight their answers may be waiting: only a hang-up counts then.
    pollfd probe{socket_, POLLIN | POLLRDHUP, 0};
    // poll with a zero timeout never blocks. Nothing readable, or a poll error, counts as still
    // open.
    if (::poll(&probe, 1, 0) <= 0) return false;
    return pending_.empty() || (probe.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

bool ClientSession::_Reconnect() {
    // The server's handles die with the old connection, so a reconnect would leave the caller
    // holding dead handles. The session is broken instead.
    if (openHandles_ > 0) {
        syslog(LOG_WARNING, "librapi: the device server at %s closed the connection with %d "
               "open handles; they are lost", address_.c_str(), openHandles_);
        _Break();
        return false;
    }
    std::string error;
    Opened opened = Open(address_, keyFile_, error);
    if (opened.socket < 0) {
        syslog(LOG_WARNING, "librapi: the device server at %s closed the connection, and "
               "connecting again failed: %s", address_.c_str(), error.c_str());
        _Break();
        return false;
    }
    syslog(LOG_NOTICE, "librapi: the device server at %s closed the idle connection; connected "
           "again", address_.c_str());
    // The new channel and socket replace the old ones, and the old descriptor is closed.
    channel_ = std::move(opened.channel);
    ::close(socket_);
    socket_ = opened.socket;
    failedWrites_.clear();
    return true;
}

bool ClientSession::Call(const WireWriter& request, CallAnswer& answer) {
    std::lock_guard guard(lock_);
    if (broken_) return false;
    // Only a close seen before the request is sent is made good: a request the server may
    // have carried out is never sent twice.
    if (_ClosedByServer() && !_Reconnect()) return false;
    uint16_t op = 0;
    // The operation code is the first u16 of the request body.
    WireReader(request.Body()).U16(op);
    // The caller has forgotten the handle, whatever the answer.
    if (op == uint16_t(Op::CloseHandle) && openHandles_ > 0) --openHandles_;
    if (!_Send(request)) return false;
    // Answers to earlier writes arrive first and are drained before this call's answer is read.
    while (!pending_.empty()) {
        if (!_ReceivePending()) return false;
    }
    if (!_Receive(answer)) return false;
    // On success, CreateFile and FindFirstFile each count one new open handle, and CreateProcess
    // counts two.
    if (answer.result != 0) {
        if (op == uint16_t(Op::CreateFile) || op == uint16_t(Op::FindFirstFile)) ++openHandles_;
        if (op == uint16_t(Op::CreateProcess)) openHandles_ += 2;
    }
    return true;
}

bool ClientSession::WriteBehind(uint32_t handle, std::span<const std::byte> data,
                                uint32_t& error) {
    const auto size = static_cast<uint32_t>(data.size());
    WireWriter request;
    request.U16(uint16_t(Op::WriteFile)).U16(0).U32(handle).U32(size);
    std::lock_guard guard(lock_);
    // Preset, so the broken and send-failure paths report ERROR_WRITE_FAULT.
    error = device::ERROR_WRITE_FAULT;
    const auto failedBefore = failedWrites_.find(handle);
    if (failedBefore != failedWrites_.end()) {
        error = failedBefore->second;
        return false;
    }
    if (broken_) return false;
    // The handle ended with a connection the server closed: fail now, not at the close.
    if (_ClosedByServer()) {
        _Break();
        return false;
    }
    if (!_Send(request, data)) return false;
    pending_.push_back({handle, size});
    pendingBytes_ += size;
    // Reads answers, oldest first, until the bytes in flight fit within the window again.
    while (pendingBytes_ > kWriteWindowBytes) {
        if (!_ReceivePending()) return false;
    }
    // Draining may have revealed a failure of an earlier write on this same handle.
    const auto failed = failedWrites_.find(handle);
    if (failed != failedWrites_.end()) {
        error = failed->second;
        return false;
    }
    return true;
}

bool ClientSession::TakeWriteFailure(uint32_t handle, uint32_t& error) {
    std::lock_guard guard(lock_);
    // Drains every pending answer so all write outcomes are known. Then it reports this handle's
    // failure once and erases it. It returns false when there is none.
    while (!broken_ && !pending_.empty()) {
        if (!_ReceivePending()) break;
    }
    const auto failed = failedWrites_.find(handle);
    if (failed == failedWrites_.end()) return false;
    error = failed->second;
    failedWrites_.erase(failed);
    return true;
}

bool ClientSession::Broken() {
    std::lock_guard guard(lock_);
    return broken_;
}

bool ClientSession::Alive() {
    std::lock_guard guard(lock_);
    if (broken_) return false;
    // Probes for a close by the server without reconnecting.
    if (_ClosedByServer()) _Break();
    return !broken_;
}

void ClientSession::Close() {
    std::lock_guard guard(lock_);
    // The descriptor is only shut down here; the destructor closes it.
    broken_ = true;
    ::shutdown(socket_, SHUT_RDWR);
}

}  // namespace rapi
