/*
 * Wraps a connected socket in a TLS 1.3 session authenticated by a key both ends derive from the
 * shared key file, with no certificates. Handshake builds the per-process context for the role,
 * derives the key with HMAC-SHA256, and passes it to OpenSSL's PSK callbacks through the SSL's app
 * data. It then drives the handshake on a non-blocking socket until a deadline. Send and Receive
 * move whole spans through the session; outgoing records gather in a buffer BIO that each Send
 * flushes. SendFrame and ReceiveFrameOn use this channel when one is given and plain socket frames
 * otherwise.
 */
#include "rapi/protocol/SecureChannel.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace rapi {
namespace {

using Clock = std::chrono::steady_clock;

// HMAC message for the key derivation; both ends must use the same label or their keys differ.
constexpr std::string_view kPskLabel = "tov-device channel key v2";
// PSK identity the client offers and the server requires, byte for byte.
constexpr unsigned char kIdentity[] = {'t', 'o', 'v', '-', 'd', 'e', 'v', 'i', 'c', 'e'};
// TLS_AES_128_GCM_SHA256: the suite both ends support everywhere, fast with AES instructions.
constexpr unsigned char kSuite[] = {0x13, 0x01};
constexpr size_t kPskSize = 32;
// Size of the write buffer that gathers TLS records until Send flushes it.
constexpr int kWriteBufferBytes = 256 * 1024;

// Turns a deadline into a poll timeout: -1 (wait forever) for time_point::max(), otherwise whole
// milliseconds rounded up and clamped to 0 when already past.
int RemainingMs(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max()) return -1;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

// The pre-shared key of the session: derived from the key file's bytes, never the bytes
// themselves, so the channel and the older proof never share a secret.
bool DerivePsk(std::span<const std::byte> key, std::array<unsigned char, kPskSize>& psk) {
    // The key file's bytes are the HMAC key and the label is the message; success needs a non-null
    // result and exactly 32 output bytes.
    unsigned int length = 0;
    return HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                reinterpret_cast<const unsigned char*>(kPskLabel.data()), kPskLabel.size(),
                psk.data(), &length) &&
           length == kPskSize;
}

// Takes the oldest queued error and clears the rest. An empty queue after a failure means the peer
// closed the socket.
std::string OpenSslError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "the connection ended";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// A socket sink for TLS records that never raises SIGPIPE (OpenSSL's own socket BIO writes
// with write(): a peer that closes at the wrong moment would end the process).
int SendNoSignal(BIO* bio, const char* data, int size) {
    // The socket number is stored directly in the BIO's data pointer. EAGAIN and EINTR mark the
    // write as retryable, so SSL reports WANT_WRITE instead of a failure.
    BIO_clear_retry_flags(bio);
    const int socket = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
    const ssize_t sent = ::send(socket, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(sent);
}

// Reports success only for flush, so the buffer BIO's flush can finish against this sink.
long ControlNoSignal(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO* NoSignalSocketBio(int socket) {
    // Built once and shared by every channel.
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK,
                                        "tov-device socket");
        if (made) {
            BIO_meth_set_write(made, SendNoSignal);
            BIO_meth_set_ctrl(made, ControlNoSignal);
        }
        return made;
    }();
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (bio) {
        BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
        BIO_set_init(bio, 1);
    }
    return bio;
}

}  // namespace

// Owns the SSL (and through it the BIOs) and the derived key. The destructor wipes the key. The
// SSL's app data points here, so the State must outlive every callback.
struct SecureChannel::State {
    int socket = -1;
    std::array<unsigned char, kPskSize> psk{};
    std::unique_ptr<SSL, void (*)(SSL*)> ssl{nullptr, SSL_free};
    ~State() { OPENSSL_cleanse(psk.data(), psk.size()); }
};

namespace {

// Builds a session whose master key is the derived key, with the one suite and TLS 1.3. Both roles
// use this, so both ends agree when their key files match.
SSL_SESSION* MakeSession(SSL* ssl) {
    const auto* state = static_cast<const SecureChannel::State*>(SSL_get_app_data(ssl));
    const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, kSuite);
    SSL_SESSION* session = SSL_SESSION_new();
    if (!state || !cipher || !session ||
        SSL_SESSION_set1_master_key(session, state->psk.data(), state->psk.size()) != 1 ||
        SSL_SESSION_set_cipher(session, cipher) != 1 ||
        SSL_SESSION_set_protocol_version(session, TLS1_3_VERSION) != 1) {
        SSL_SESSION_free(session);
        return nullptr;
    }
    return session;
}

// Client callback. Returning 0 aborts the handshake. Returning 1 with a null session offers no
// key. When OpenSSL names a digest that differs from the suite's, no key is offered.
int UsePsk(SSL* ssl, const EVP_MD* digest, const unsigned char** id, size_t* idLength,
           SSL_SESSION** session) {
    *session = MakeSession(ssl);
    if (!*session) return 0;
    if (digest && digest != SSL_CIPHER_get_handshake_digest(SSL_SESSION_get0_cipher(*session))) {
        SSL_SESSION_free(*session);
        *session = nullptr;
        return 1;  // another suite was chosen: no PSK for it, the handshake fails
    }
    *id = kIdentity;
    *idLength = sizeof kIdentity;
    return 1;
}

// Server callback. An unknown identity gets 1 with no session, so no key is accepted for it.
// Returning 0 (no session could be built) aborts the handshake.
int FindPsk(SSL* ssl, const unsigned char* id, size_t idLength, SSL_SESSION** session) {
    *session = nullptr;
    if (idLength != sizeof kIdentity || std::memcmp(id, kIdentity, idLength) != 0) return 1;
    *session = MakeSession(ssl);
    return *session ? 1 : 0;
}

// One context per role for the whole process; sessions only differ in their key.
SSL_CTX* Context(SecureChannel::Role role) {
    // Slot 0 is the client, 1 the server. A slot whose SSL_CTX_new failed stays null, and
    // Handshake reports "no TLS".
    static std::once_flag once;
    static SSL_CTX* contexts[2] = {};
    std::call_once(once, [] {
        for (int i = 0; i < 2; ++i) {
            SSL_CTX* context = SSL_CTX_new(i == 0 ? TLS_client_method() : TLS_server_method());
            if (!context) continue;
            SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
            SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
            SSL_CTX_set_ciphersuites(context, "TLS_AES_128_GCM_SHA256");
            SSL_CTX_set_num_tickets(context, 0);  // every connection proves the key anew
            // With no tickets and no cache, no session carries over between connections.
            SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
            if (i == 0) {
                SSL_CTX_set_psk_use_session_callback(context, UsePsk);
            } else {
                SSL_CTX_set_psk_find_session_callback(context, FindPsk);
            }
            contexts[i] = context;
        }
    });
    return contexts[role == SecureChannel::Role::Client ? 0 : 1];
}

}  // namespace

SecureChannel::SecureChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}
SecureChannel::~SecureChannel() = default;

// On failure returns null with `error` set; the State then wipes the key and frees the SSL.
std::unique_ptr<SecureChannel> SecureChannel::Handshake(int socket, Role role,
                                                        std::span<const std::byte> key,
                                                        Clock::time_point deadline,
                                                        std::string& error) {
    auto state = std::make_unique<State>();
    state->socket = socket;
    SSL_CTX* context = Context(role);
    if (!context || !DerivePsk(key, state->psk)) {
        error = "no TLS: " + OpenSslError();
        return nullptr;
    }
    state->ssl.reset(SSL_new(context));
    // Records are written through a buffer flushed at the end of each Send: a megabyte goes
    // out in a few system calls, not one per 16 KiB record.
    BIO* reading = BIO_new_socket(socket, BIO_NOCLOSE);
    BIO* writing = NoSignalSocketBio(socket);
    BIO* buffer = BIO_new(BIO_f_buffer());
    if (!state->ssl || !reading || !writing || !buffer ||
        BIO_set_write_buffer_size(buffer, kWriteBufferBytes) != 1) {
        BIO_free(reading);
        BIO_free(writing);
        BIO_free(buffer);
        error = "no TLS: " + OpenSslError();
        return nullptr;
    }
    SSL* ssl = state->ssl.get();
    SSL_set_bio(ssl, reading, BIO_push(buffer, writing));
    // Lets MakeSession find this State's key from inside the callbacks.
    SSL_set_app_data(ssl, state.get());
    if (role == Role::Client) {
        SSL_set_connect_state(ssl);
    } else {
        SSL_set_accept_state(ssl);
    }
    // Non-blocking for the handshake, so that a peer that trickles cannot pass the deadline.
    const int flags = ::fcntl(socket, F_GETFL);
    ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    bool done = false;
    // Runs the handshake until it completes, fails, or poll on the direction OpenSSL asks for
    // times out. The socket's original flags are restored on every path out of the loop.
    for (;;) {
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl);
        if (result == 1) {
            done = true;
            break;
        }
        const int reason = SSL_get_error(ssl, result);
        if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
            error = "the TLS handshake failed (" + OpenSslError() + ")";
            break;
        }
        pollfd wait{socket, short(reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        const int ready = ::poll(&wait, 1, RemainingMs(deadline));
        if (ready == 0) {
            error = "the TLS handshake took too long";
            break;
        }
        if (ready < 0 && errno != EINTR) {
            error = std::string("the TLS handshake failed: ") + std::strerror(errno);
            break;
        }
    }
    ::fcntl(socket, F_SETFL, flags);
    if (!done) return nullptr;
    return std::unique_ptr<SecureChannel>(new SecureChannel(std::move(state)));
}

namespace {

// Waits until the socket is ready for what TLS asked for; false when the deadline passed or the
// socket failed. A blocking socket only asks when its own timeout passed.
bool WaitFor(int socket, int reason, Clock::time_point deadline) {
    // A blocking socket with no deadline only reports WANT_READ or WANT_WRITE after its own socket
    // timeout, so it is treated as timed out without polling.
    if (deadline == Clock::time_point::max() && (::fcntl(socket, F_GETFL) & O_NONBLOCK) == 0) {
        return false;
    }
    for (;;) {
        pollfd wait{socket, short(reason == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        const int ready = ::poll(&wait, 1, RemainingMs(deadline));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

}  // namespace

// Loops until every byte has been accepted, then flushes the buffer BIO. Without the flush, the
// last records would stay in the 256 KiB buffer and the peer would wait forever.
bool SecureChannel::Send(std::span<const std::byte> data, Clock::time_point deadline) {
    SSL* ssl = state_->ssl.get();
    while (!data.empty()) {
        size_t written = 0;
        ERR_clear_error();
        const int result = SSL_write_ex(ssl, data.data(), data.size(), &written);
        if (result == 1) {
            data = data.subspan(written);
            continue;
        }
        const int reason = SSL_get_error(ssl, result);
        ERR_clear_error();
        if (reason == SSL_ERROR_SYSCALL && errno == EINTR) continue;
        if ((reason != SSL_ERROR_WANT_WRITE && reason != SSL_ERROR_WANT_READ) ||
            !WaitFor(state_->socket, reason, deadline)) {
            return false;
        }
    }
    BIO* out = SSL_get_wbio(ssl);
    while (BIO_flush(out) != 1) {
        if (!BIO_should_retry(out) || !WaitFor(state_->socket, SSL_ERROR_WANT_WRITE, deadline)) {
            return false;
        }
    }
    return true;
}

FrameStatus SecureChannel::Receive(std::span<std::byte> data, Clock::time_point deadline) {
    SSL* ssl = state_->ssl.get();
    while (!data.empty()) {
        // Reads what is there first: a stream that keeps up costs no wait.
        size_t got = 0;
        ERR_clear_error();
        const int result = SSL_read_ex(ssl, data.data(), data.size(), &got);
        if (result == 1) {
            data = data.subspan(got);
            continue;
        }
        const int reason = SSL_get_error(ssl, result);
        ERR_clear_error();
        if (reason == SSL_ERROR_SYSCALL && errno == EINTR) continue;
        if (reason != SSL_ERROR_WANT_READ && reason != SSL_ERROR_WANT_WRITE) {
            return FrameStatus::Closed;
        }
        if (!WaitFor(state_->socket, reason, deadline)) {
            // With no deadline, a false WaitFor means the blocking socket's own timeout passed, so
            // that case is also TimedOut.
            return Clock::now() >= deadline || deadline == Clock::time_point::max()
                       ? FrameStatus::TimedOut
                       : FrameStatus::Closed;
        }
    }
    return FrameStatus::Ok;
}

// True when OpenSSL holds record bytes it has not handed out yet; such bytes do not make the
// socket show as readable.
bool SecureChannel::Pending() const { return SSL_has_pending(state_->ssl.get()) == 1; }

bool SendFrame(int socket, SecureChannel* channel, std::span<const std::byte> header,
               std::span<const std::byte> body, std::span<const std::byte> data) {
    // Plain path: MSG_MORE on each part that has more after it, so header, body and data can leave
    // together.
    if (!channel) {
        return SendAll(socket, header, true) && SendAll(socket, body, !data.empty()) &&
               SendAll(socket, data);
    }
    // Header and body in one record; bulk data from where it is.
    std::vector<std::byte> head;
    head.reserve(header.size() + body.size());
    head.insert(head.end(), header.begin(), header.end());
    head.insert(head.end(), body.begin(), body.end());
    return channel->Send(head) && (data.empty() || channel->Send(data));
}

FrameStatus ReceiveFrameOn(int socket, SecureChannel* channel, std::vector<std::byte>& body,
                           uint32_t maxBody, Clock::time_point deadline) {
    // No deadline uses the blocking reader; otherwise the deadline-bounded one.
    if (!channel) {
        return deadline == Clock::time_point::max() ? ReceiveFrame(socket, body, maxBody)
                                                    : ReceiveFrameBefore(socket, body, maxBody,
                                                                         deadline);
    }
    std::array<std::byte, 4> header{};
    if (const FrameStatus status = channel->Receive(header, deadline); status != FrameStatus::Ok) {
        return status;
    }
    uint32_t size = 0;
    // Decodes the length little-endian, as on the plain path, and checks it before resizing so an
    // oversized claim allocates nothing.
    WireReader(header).U32(size);
    if (size > maxBody) return FrameStatus::TooLarge;
    body.resize(size);
    return channel->Receive(body, deadline);
}

}  // namespace rapi
