#pragma once

// A client of tov-device that speaks the protocol by hand, frame by frame, for tests that play
// a hostile or careless client.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/CeTypes.h"
#include "rapi/protocol/RapiWire.h"
#include "rapi/protocol/SecureChannel.h"

namespace rapi::testing {

struct Answer {
    uint32_t result = 0;
    uint32_t error = 0;
    std::vector<std::byte> fields;
};

class RawClient {
public:
    // Connects and reads the greeting (bounded); with `greet` false only connects, for a client
    // that waits in the server's backlog (WaitForGreeting reads it later). `source`: the
    // loopback address to connect from (another source than other clients).
    explicit RawClient(const std::string& address, bool greet = true, const char* source = nullptr) {
        std::string host;
        uint16_t port = 0;
        EXPECT_TRUE(ParseAddress(address, host, port));
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            EXPECT_EQ(::bind(socket_, reinterpret_cast<sockaddr*>(&from), sizeof(from)), 0);
        }
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &peer.sin_addr);
        timeval bound{60, 0};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) == 0 &&
                     (!greet || ReceiveAll(socket_, greeting_));
    }

    // The greeting arrived within `boundMs`.
    bool WaitForGreeting(int boundMs) {
        pollfd wait{socket_, POLLIN, 0};
        return ::poll(&wait, 1, boundMs) == 1 && ReceiveAll(socket_, greeting_);
    }
    ~RawClient() { ::close(socket_); }

    bool Connected() const { return connected_; }
    bool KeyRequired() const { return (uint16_t(greeting_[6]) & kGreetingKeyRequired) != 0; }
    std::span<const std::byte> Challenge() const { return std::span(greeting_).subspan(8); }

    bool SendBody(std::span<const std::byte> body) {
        WireWriter frame;
        frame.Raw(body);
        return channel_ ? channel_->Send(frame.Frame()) : SendAll(socket_, frame.Frame());
    }
    bool SendRaw(std::span<const std::byte> bytes) { return SendAll(socket_, bytes); }
    int Socket() const { return socket_; }

    // The answer; none when the server closed the connection.
    std::optional<Answer> Receive() {
        std::vector<std::byte> body;
        if (ReceiveFrameOn(socket_, channel_.get(), body, kMaxFrameBody,
                           std::chrono::steady_clock::time_point::max()) != FrameStatus::Ok) {
            return std::nullopt;
        }
        WireReader in(body);
        Answer answer;
        if (!in.U32(answer.result) || !in.U32(answer.error)) return std::nullopt;
        answer.fields.assign(body.begin() + 8, body.end());
        return answer;
    }

    std::optional<Answer> Call(const WireWriter& request) {
        if (!SendBody(request.Body())) return std::nullopt;
        return Receive();
    }

    // The TLS handshake with the key; every frame after it goes through the session.
    bool Authenticate(std::span<const std::byte> key) {
        std::string error;
        channel_ = SecureChannel::Handshake(socket_, SecureChannel::Role::Client, key,
                                            std::chrono::steady_clock::now() +
                                                std::chrono::seconds(30),
                                            error);
        return channel_ != nullptr;
    }

    // The server closed the connection (bounded by the receive timeout).
    bool Closed() {
        std::byte byte;
        return ::recv(socket_, &byte, 1, 0) == 0;
    }

private:
    int socket_ = -1;
    bool connected_ = false;
    std::unique_ptr<SecureChannel> channel_;
    std::array<std::byte, kGreetingSize> greeting_{};
};

inline WireWriter Request(Op op) {
    WireWriter request;
    request.U16(uint16_t(op)).U16(0);
    return request;
}

inline WireWriter OpenRequest(std::u16string_view path, device::DWORD access, device::DWORD disposition) {
    WireWriter request = Request(Op::CreateFile);
    request.U32(access).U32(0).U32(disposition).U32(device::FILE_ATTRIBUTE_NORMAL).Text(path);
    return request;
}

inline uint32_t FirstU32(const Answer& answer) {
    uint32_t value = 0;
    WireReader(answer.fields).U32(value);
    return value;
}

inline std::vector<std::byte> KeyBytes(std::string_view text) {
    return {reinterpret_cast<const std::byte*>(text.data()),
            reinterpret_cast<const std::byte*>(text.data()) + text.size()};
}

// Writes `bytes` to a device file through the protocol; true when every write succeeded.
inline bool Upload(RawClient& client, std::u16string_view path, const std::string& bytes) {
    const auto opened =
        client.Call(OpenRequest(path, device::GENERIC_WRITE, device::CREATE_ALWAYS));
    if (!opened || opened->result != 1) return false;
    const uint32_t handle = FirstU32(*opened);
    bool ok = true;
    for (size_t at = 0; at < bytes.size() && ok; at += kMaxDataChunk) {
        const std::string_view part = std::string_view(bytes).substr(at, kMaxDataChunk);
        WireWriter write = Request(Op::WriteFile);
        write.U32(handle).Bytes(std::as_bytes(std::span(part.data(), part.size())));
        const auto written = client.Call(write);
        ok = written && written->result == 1;
    }
    WireWriter close = Request(Op::CloseHandle);
    close.U32(handle);
    const auto closed = client.Call(close);
    return ok && closed && closed->result == 1;
}

inline std::optional<Answer> StartProgram(RawClient& client, std::u16string_view program,
                                          std::u16string_view commandLine) {
    WireWriter start = Request(Op::CreateProcess);
    start.Text(program).Text(commandLine);
    return client.Call(start);
}

}  // namespace rapi::testing
