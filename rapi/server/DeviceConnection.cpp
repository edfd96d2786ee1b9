#include "rapi/server/DeviceConnection.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>

#include "common/debug/Log.h"
#include "rapi/protocol/RapiWire.h"
#include "rapi/server/RequestHandler.h"

TOV_DEFINE_LOG_CHANNEL(DeviceConnection);

namespace rapi {
namespace {

// A client has this long to prove the key; a connection that is silent longer is closed.
constexpr int kProofTimeoutSeconds = 10;

void SetReceiveTimeout(int socket, int seconds) {
    timeval timeout{seconds, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
}

std::vector<std::byte> Answer(uint32_t result, uint32_t error) {
    WireWriter answer;
    answer.U32(result).U32(error);
    return answer.Frame();
}

}  // namespace

DeviceConnection::DeviceConnection(int socket, std::shared_ptr<const device::DeviceRoot> root,
                                   std::vector<std::byte> key, std::function<void()> ended)
    : socket_(socket), root_(std::move(root)), key_(std::move(key)), ended_(std::move(ended)) {}

DeviceConnection::~DeviceConnection() {
    Shutdown();
    if (thread_.joinable()) thread_.join();
    ::close(socket_);
    OPENSSL_cleanse(key_.data(), key_.size());
}

void DeviceConnection::Start() { thread_ = std::thread([this] { _Run(); }); }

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
    if (!SendAll(socket_, greeting.Body())) return false;
    if (key_.empty()) return true;

    SetReceiveTimeout(socket_, kProofTimeoutSeconds);
    std::vector<std::byte> body;
    bool proven = false;
    if (ReceiveFrame(socket_, body, 64) == FrameStatus::Ok) {
        WireReader in(body);
        uint16_t op = 0, flags = 0;
        std::span<const std::byte> proof;
        std::array<std::byte, kProofSize> expected{};
        proven = in.U16(op) && in.U16(flags) && op == uint16_t(Op::Authenticate) &&
                 in.Raw(kProofSize, proof) && in.AtEnd() &&
                 KeyProof(key_, challenge, expected) &&
                 CRYPTO_memcmp(proof.data(), expected.data(), kProofSize) == 0;
    }
    if (!proven) {
        TOV_LOG_WARNING(DeviceConnection,
                        "rapi::DeviceConnection::_Handshake: the client did not prove the key");
        // The fixed delay; a server that stops shuts the socket down and ends it early.
        pollfd wait{socket_, POLLRDHUP, 0};
        ::poll(&wait, 1, kRefusalDelayMs);
        return false;
    }
    SetReceiveTimeout(socket_, 0);
    return SendAll(socket_, Answer(1, 0));
}

void DeviceConnection::_Run() {
    if (_Handshake()) {
        RequestHandler handler(root_);
        std::vector<std::byte> body;
        for (;;) {
            const FrameStatus status = ReceiveFrame(socket_, body, kMaxFrameBody);
            if (status == FrameStatus::TooLarge) {
                TOV_LOG_WARNING(DeviceConnection,
                                "rapi::DeviceConnection::_Run: request too large, closing");
                break;
            }
            if (status != FrameStatus::Ok) break;
            std::vector<std::byte> answer;
            if (body.size() >= 2 && uint16_t(body[0]) == uint16_t(Op::Authenticate) &&
                body[1] == std::byte{0}) {
                answer = Answer(1, 0);  // proven already, or nothing to prove
            } else {
                WireWriter frame;
                frame.Raw(handler.Handle(body));
                answer = frame.Frame();
            }
            if (!SendAll(socket_, answer)) break;
        }
        // The handler closes the connection's handles and ends its searches here.
    }
    finished_.store(true, std::memory_order_release);
    if (ended_) ended_();
}

}  // namespace rapi
