#pragma once

// The wire protocol between the Remote API client library and tov-device (README.md has the
// table). Every number is little-endian. A frame is a 32-bit body length and the body:
//   request body:  operation (u16), flags (u16, zero), the operation's fields
//   answer body:   result (u32: the call's return value), last error (u32), the answer's fields
// A text is a u32 count of UTF-16 code units and the units; bytes are a u32 count and the bytes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rapi {

inline constexpr char kGreetingMagic[4] = {'T', 'O', 'V', 'D'};
// Version 2: a keyed server's connection is a TLS 1.3 session with the key (SecureChannel.h).
inline constexpr uint16_t kProtocolVersion = 2;
// Greeting flag: the key is required; the client starts the TLS handshake after the greeting.
inline constexpr uint16_t kGreetingKeyRequired = 0x1;
inline constexpr size_t kChallengeSize = 32;
// The greeting: magic, version (u16), flags (u16), 32 random bytes (a challenge version 1
// answered; kept so that every version's greeting has the same size); sent unframed.
inline constexpr size_t kGreetingSize = 4 + 2 + 2 + kChallengeSize;

// Data moved by one read or write request, and the largest frame either side accepts.
inline constexpr uint32_t kMaxDataChunk = 1u << 20;
inline constexpr uint32_t kMaxFrameBody = kMaxDataChunk + 4096;
// Socket buffer of the direction files are written in (the client's send, the server's
// receive): as large as the client's window of writes in flight, so neither side waits for the
// other to wake up while a copy streams. Set before connecting, so the TCP window can grow to it.
inline constexpr int kStreamBufferBytes = 4 << 20;
// Texts longer than this many code units are refused (device paths are far shorter).
inline constexpr uint32_t kMaxTextUnits = 4096;

enum class Op : uint16_t {
    Authenticate = 1,        // proof[32]                        -> -
    CreateFile = 2,          // access, share, disposition, flags (u32), path -> handle (u32)
    ReadFile = 3,            // handle, count (u32)              -> bytes
    WriteFile = 4,           // handle (u32), bytes              -> written (u32)
    CloseHandle = 5,         // handle (u32)                     -> -
    GetFileSize = 6,         // handle (u32)                     -> low, high (u32)
    DeleteFile = 7,          // path                             -> -
    CreateDirectory = 8,     // path                             -> -
    GetFileAttributes = 9,   // path                             -> (result is the attributes)
    SetFileAttributes = 10,  // path, attributes (u32)           -> -
    CreateProcess = 11,      // application, command line        -> process, thread, pid, tid (u32)
    FindFirstFile = 12,      // pattern                          -> handle (u32), find data
    FindNextFile = 13,       // handle (u32)                     -> find data
    GetSpecialFolderPath = 14,  // folder id (u32)               -> path
    CreateShortcut = 15,     // shortcut, target                 -> -
    MoveFile = 16,           // existing name, new name          -> -
};
inline constexpr uint16_t kLastOp = 16;

// Name of an operation for logs ("?" for an unknown number).
const char* OpName(uint16_t op);

// One directory entry of a search, as it travels: attributes (u32), creation, last access and
// last write times (u64 each, FILETIME), size (u64), object id (u32), name (text).
struct FindEntry {
    uint32_t attributes = 0;
    uint64_t creationTime = 0;
    uint64_t accessTime = 0;
    uint64_t writeTime = 0;
    uint64_t size = 0;
    uint32_t objectId = 0;
    std::u16string name;
};

// Appends the fields of a body.
class WireWriter {
public:
    WireWriter& U16(uint16_t value);
    WireWriter& U32(uint32_t value);
    WireWriter& U64(uint64_t value);
    WireWriter& Text(std::u16string_view text);
    WireWriter& Bytes(std::span<const std::byte> bytes);
    WireWriter& Raw(std::span<const std::byte> bytes);
    WireWriter& Entry(const FindEntry& entry);

    // The frame: body length and body.
    std::vector<std::byte> Frame() const;
    const std::vector<std::byte>& Body() const { return body_; }

private:
    std::vector<std::byte> body_;
};

// Reads the fields of a body; every read is bounded by the body, and the first one that does
// not fit makes the reader fail (and every later read fail too).
class WireReader {
public:
    explicit WireReader(std::span<const std::byte> body) : rest_(body) {}

    bool U16(uint16_t& value);
    bool U32(uint32_t& value);
    bool U64(uint64_t& value);
    bool Text(std::u16string& text);
    // A view into the body, valid while the body is.
    bool Bytes(std::span<const std::byte>& bytes);
    bool Raw(size_t size, std::span<const std::byte>& bytes);
    bool Entry(FindEntry& entry);

    bool Ok() const { return ok_; }
    // Every field was read and nothing is left over.
    bool AtEnd() const { return ok_ && rest_.empty(); }

private:
    bool _Take(size_t size, std::span<const std::byte>& out);

    std::span<const std::byte> rest_;
    bool ok_ = true;
};

// Socket helpers: whole writes (no SIGPIPE) and whole reads; false on error or end of stream.
// `more`: further data follows at once (no packet of its own for this part).
bool SendAll(int socket, std::span<const std::byte> data, bool more = false);
bool ReceiveAll(int socket, std::span<std::byte> data);
// Receives one frame's body, refusing a body longer than `maxBody`.
enum class FrameStatus { Ok, Closed, TooLarge, TimedOut };
FrameStatus ReceiveFrame(int socket, std::vector<std::byte>& body, uint32_t maxBody);
// As ReceiveFrame, but the whole frame must have arrived by `deadline` (however slowly its
// bytes trickle in), else TimedOut.
FrameStatus ReceiveFrameBefore(int socket, std::vector<std::byte>& body, uint32_t maxBody,
                               std::chrono::steady_clock::time_point deadline);

// The key of a key file: its bytes with trailing white space removed. False (and `error` set)
// when it cannot be read or holds fewer than 16 bytes.
bool LoadKeyFile(const std::string& path, std::vector<std::byte>& key, std::string& error);

// "HOST:PORT" or "[V6]:PORT". False for anything else.
bool ParseAddress(std::string_view text, std::string& host, uint16_t& port);

}  // namespace rapi
