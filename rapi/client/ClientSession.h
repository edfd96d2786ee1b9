#pragma once

// One connection of the client library to the device server (a TLS session with the key when
// the server asks for one): requests go one at a time, each waiting for its answer. A connection that fails once stays broken, with one exception: when
// the server has closed it between requests (its idle time) while it held no open handles,
// the next request connects again first (same address and key), as nothing is lost with it.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "device/CeTypes.h"
#include "rapi/protocol/RapiWire.h"
#include "rapi/protocol/SecureChannel.h"

namespace rapi {

struct CallAnswer {
    uint32_t result = 0;
    uint32_t error = 0;
    std::vector<std::byte> fields;
};

class ClientSession {
public:
    // Connecting, the greeting and the key proof together take at most this long.
    static constexpr int kConnectTimeoutMs = 3000;
    // A server that does not answer a request for this long counts as gone.
    static constexpr int kRequestTimeoutSeconds = 60;

    // Null with `error` set when no server answers, it speaks another protocol, or the key is
    // missing or refused.
    static std::shared_ptr<ClientSession> Connect(const std::string& address,
                                                  const std::string& keyFile, std::string& error);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // False when the connection is lost (it is then broken for good, unless it was closed
    // between requests without open handles: then it is made again once, for this call).
    bool Call(const WireWriter& request, CallAnswer& answer);

    // Writes are sent without waiting for their answers, up to a window of bytes in flight,
    // so a copy is not slowed to one round trip per chunk. A write that failed on the device
    // fails the next write to that handle and its closing (TakeWriteFailure). False with
    // `error` set when the connection is lost or an earlier write to the handle failed.
    bool WriteBehind(uint32_t handle, std::span<const std::byte> data, uint32_t& error);
    // After every answer has come: the error of a write to the handle that failed (which is
    // then forgotten), or false when none failed.
    bool TakeWriteFailure(uint32_t handle, uint32_t& error);

    static constexpr size_t kWriteWindowBytes = 4u << 20;
    bool Broken();
    // Not broken, and the server has not closed the connection meanwhile.
    bool Alive();
    const std::string& Address() const { return address_; }
    // Ends the connection; calls after it fail.
    void Close();

    // Shared initialisations of one thread (CeRapiInitEx again on a live connection).
    int initCount = 1;

private:
    // A socket past the greeting and, for a keyed server, the TLS handshake with the key
    // (its session); socket -1 with `error` set on failure.
    struct Opened {
        int socket = -1;
        std::unique_ptr<SecureChannel> channel;
    };

    ClientSession(Opened opened, std::string address, std::string keyFile)
        : address_(std::move(address)),
          keyFile_(std::move(keyFile)),
          socket_(opened.socket),
          channel_(std::move(opened.channel)) {}

    static Opened Open(const std::string& address, const std::string& keyFile,
                       std::string& error);

    const std::string address_;
    const std::string keyFile_;
    // Between requests: true when the server has closed the connection.
    bool _ClosedByServer();
    // Makes the connection again when it held no handles; else, or when that fails, breaks it.
    bool _Reconnect();
    // The request's body, then `data` when given (sent from where it is).
    bool _Send(const WireWriter& request, std::span<const std::byte> data = {});
    bool _Receive(CallAnswer& answer);
    // Takes the answer of the oldest write in flight.
    bool _ReceivePending();
    void _Break();

    struct PendingWrite {
        uint32_t handle;
        uint32_t size;
    };

    std::mutex lock_;
    int socket_;
    std::unique_ptr<SecureChannel> channel_;  // null: plain (loopback without a key)
    bool broken_ = false;
    std::deque<PendingWrite> pending_;
    size_t pendingBytes_ = 0;
    std::map<uint32_t, uint32_t> failedWrites_;
    // Handles the server holds for this connection (files, searches, processes, threads):
    // they end with it, so a connection that holds any is never made again.
    int openHandles_ = 0;
};

}  // namespace rapi
