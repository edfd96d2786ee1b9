#include "rapi/server/DeviceConnection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <new>

#include "common/debug/Log.h"
#include "rapi/protocol/RapiWire.h"
#include "rapi/protocol/SecureChannel.h"
#include "rapi/server/RequestHandler.h"

TOV_DEFINE_LOG_CHANNEL(DeviceConnection);

namespace rapi {
namespace {

timeval Timeval(std::chrono::milliseconds bound) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bound);
    return {static_cast<time_t>(seconds.count()),
            static_cast<suseconds_t>((bound - seconds).count() * 1000)};
}

// A client that reads no answer for this long is gone, too.
void SetSendTimeout(int socket, std::chrono::milliseconds bound) {
    const timeval timeout = Timeval(bound);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}


std::vector<std::byte> Answer(uint32_t result, uint32_t error) {
    WireWriter answer;
    answer.U32(result).U32(error);
    return answer.Frame();
}

}  // namespace

DeviceConnection::DeviceConnection(int socket, std::string source,
                                   std::shared_ptr<const device::DeviceRoot> root,
                                   std::vector<std::byte> key, ServerLimits limits,
                                   std::function<void()> ended)
    : socket_(socket),
      source_(std::move(source)),
      root_(std::move(root)),
      key_(std::move(key)),
      limits_(limits),
      ended_(std::move(ended)),
      accepted_(std::chrono::steady_clock::now()) {}

DeviceConnection::~DeviceConnection() {
    Shutdown();
    if (started_) ::pthread_join(thread_, nullptr);
    ::close(socket_);
    OPENSSL_cleanse(key_.data(), key_.size());
}

bool DeviceConnection::Start() {
    const int error = ::pthread_create(
        &thread_, nullptr,
        [](void* self) -> void* {
            static_cast<DeviceConnection*>(self)->_Run();
            return nullptr;
        },
        this);
    started_ = error == 0;
    if (!started_) errno = error;
    return started_;
}

void DeviceConnection::Shutdown() { ::shutdown(socket_, SHUT_RDWR); }

bool DeviceConnection::_Handshake() {
    std::array<std::byte, kChallengeSize> challenge{};
    if (RAND_bytes(reinterpret_cast<unsigned char*>(challenge.data()),
                   static_cast<int>(challenge.size())) != 1) {
        TOV_LOG_ERROR(DeviceConnection, "rapi::DeviceConnection::_Handshake: no random bytes");
        return false;
    }
    WireWriter greeting;
    greeting.Raw(std::as_bytes(std::span(kGreetingMagic)))
        .U16(kProtocolVersion)
        .U16(key_.empty() ? 0 : kGreetingKeyRequired)
        .Raw(challenge);
    SetSendTimeout(socket_, limits_.proofTimeout);
    if (!SendAll(socket_, greeting.Body())) return false;
    if (key_.empty()) {
        state_.store(kProven, std::memory_order_release);
        return true;
    }

    // The TLS handshake with the key, whole by the deadline however slowly its bytes come.
    // It proves the key both ways and binds it to this connection; nothing else is accepted.
    std::string error;
    channel_ = SecureChannel::Handshake(socket_, SecureChannel::Role::Server, key_,
                                        accepted_ + limits_.proofTimeout, error);
    if (!channel_) {
        TOV_LOG_WARNING(DeviceConnection,
                        "rapi::DeviceConnection::_Handshake: the client did not prove the key: "
                        "%s",
                        error);
        // The fixed delay; a server that stops shuts the socket down and ends it early.
        pollfd wait{socket_, POLLRDHUP, 0};
        ::poll(&wait, 1, kRefusalDelayMs);
        return false;
    }
    state_.store(kProven, std::memory_order_release);
    return true;
}

bool DeviceConnection::_Send(std::span<const std::byte> frame) {
    return channel_ ? channel_->Send(frame, std::chrono::steady_clock::now() + limits_.idleTimeout)
                    : SendAll(socket_, frame);
}

void DeviceConnection::_Run() {
    try {
        _Serve();
    } catch (const std::bad_alloc&) {
        // A request the server has no memory for ends this client, not the server.
        TOV_LOG_ERROR(DeviceConnection, "rapi::DeviceConnection::_Run: out of memory, closing");
    }
    finished_.store(true, std::memory_order_release);
    if (ended_) ended_();
}

void DeviceConnection::_Serve() {
    if (_Handshake()) {
        SetSendTimeout(socket_, limits_.idleTimeout);
        // Inside TLS the deadlines are kept by waiting on the socket: a record that stops
        // half way cannot hold a read.
        if (channel_) ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
        RequestHandler handler(root_, limits_);
        std::vector<std::byte> body;
        for (;;) {
            const FrameStatus status =
                ReceiveFrameOn(socket_, channel_.get(), body, kMaxFrameBody,
                               std::chrono::steady_clock::now() + limits_.idleTimeout);
            if (status == FrameStatus::TimedOut) {
                TOV_LOG_INFO(DeviceConnection,
                             "rapi::DeviceConnection::_Run: no request for %u s, closing",
                             std::chrono::duration_cast<std::chrono::seconds>(limits_.idleTimeout)
                                 .count());
                break;
            }
            if (status == FrameStatus::TooLarge) {
                TOV_LOG_WARNING(DeviceConnection,
                                "rapi::DeviceConnection::_Run: request too large, closing");
                break;
            }
            if (status != FrameStatus::Ok) break;
            std::vector<std::byte> answer;
            if (body.size() >= 4 && uint16_t(body[0]) == uint16_t(Op::Authenticate) &&
                body[1] == std::byte{0} && body[2] == std::byte{0} && body[3] == std::byte{0}) {
                answer = Answer(1, 0);  // proven already, or nothing to prove
            } else {
                WireWriter frame;
                frame.Raw(handler.Handle(body));
                answer = frame.Frame();
            }
            if (!_Send(answer)) break;
        }
        // The handler closes the connection's handles and ends its searches here.
    }
}

}  // namespace rapi
