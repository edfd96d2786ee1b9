#pragma once

// The byte stream of a connection: the socket itself (loopback without a key), or a TLS 1.3
// session over it whose only credential is the shared key, as an external pre-shared key (no
// certificates). The handshake proves the key to both sides and binds it to this connection
// (both sides' randoms, an ephemeral key exchange); everything after it is encrypted and
// authenticated, so a relay that passes the handshake through can read, change or reuse
// nothing.

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "rapi/protocol/RapiWire.h"

namespace rapi {

class SecureChannel {
public:
    enum class Role { Client, Server };

    // A TLS session over the connected `socket` (not taken), its handshake complete by
    // `deadline`; null with `error` set when the peer does not know the key, speaks no TLS or
    // takes too long. The socket's blocking mode is kept: a server makes it non-blocking
    // afterwards, so that its deadlines hold inside records too.
    static std::unique_ptr<SecureChannel> Handshake(int socket, Role role,
                                                    std::span<const std::byte> key,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    std::string& error);
    ~SecureChannel();
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    // Whole writes by `deadline` on a non-blocking socket; on a blocking one, bounded by the
    // socket's own timeouts. False on error, end or time out.
    bool Send(std::span<const std::byte> data,
              std::chrono::steady_clock::time_point deadline =
                  std::chrono::steady_clock::time_point::max());
    // Whole reads by `deadline` on a non-blocking socket (however slowly the bytes come); on a
    // blocking one, bounded by the socket's own timeouts.
    FrameStatus Receive(std::span<std::byte> data,
                        std::chrono::steady_clock::time_point deadline =
                            std::chrono::steady_clock::time_point::max());
    // Bytes already decrypted and waiting.
    bool Pending() const;

    struct State;  // the TLS session and its key (SecureChannel.cpp)

private:
    explicit SecureChannel(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// A frame over a channel, or over the plain socket when `channel` is null.
bool SendFrame(int socket, SecureChannel* channel, std::span<const std::byte> header,
               std::span<const std::byte> body, std::span<const std::byte> data = {});
FrameStatus ReceiveFrameOn(int socket, SecureChannel* channel, std::vector<std::byte>& body,
                           uint32_t maxBody, std::chrono::steady_clock::time_point deadline);

}  // namespace rapi
