#include "rapi/protocol/RapiWire.h"

#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace rapi {
namespace {

// Writes the lowest byte first: U16(0x1234) appends 34 then 12.
template <typename T>
void AppendLittle(std::vector<std::byte>& out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
    }
}

// The caller must pass at least sizeof(T) bytes; every caller gets them from _Take or a 4-byte
// header. Each byte is widened to T before it is shifted, so the 56-bit shift of a u64 stays
// inside the type.
template <typename T>
T ReadLittle(std::span<const std::byte> in) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<T>(static_cast<T>(in[i]) << (8 * i));
    }
    return value;
}

}  // namespace

// The table is indexed by operation number, so its order must follow Op: 0 and anything past 16
// give "?".
const char* OpName(uint16_t op) {
    static constexpr const char* kNames[] = {
        "?",           "Authenticate",      "CreateFile",        "ReadFile",
        "WriteFile",   "CloseHandle",       "GetFileSize",       "DeleteFile",
        "CreateDirectory", "GetFileAttributes", "SetFileAttributes", "CreateProcess",
        "FindFirstFile", "FindNextFile",    "GetSpecialFolderPath", "CreateShortcut",
        "MoveFile"};
    return op < std::size(kNames) ? kNames[op] : "?";
}

WireWriter& WireWriter::U16(uint16_t value) {
    AppendLittle(body_, value);
    return *this;
}

WireWriter& WireWriter::U32(uint32_t value) {
    AppendLittle(body_, value);
    return *this;
}

WireWriter& WireWriter::U64(uint64_t value) {
    AppendLittle(body_, value);
    return *this;
}

// The count is in UTF-16 code units, not bytes: u"ab" becomes 02 00 00 00 61 00 62 00. Nothing
// here holds a text to kMaxTextUnits; the reader refuses longer ones.
WireWriter& WireWriter::Text(std::u16string_view text) {
    U32(static_cast<uint32_t>(text.size()));
    for (const char16_t unit : text) {
        AppendLittle(body_, static_cast<uint16_t>(unit));
    }
    return *this;
}

// Bytes is Raw with a u32 count in front; Raw writes no count, so the reader must already know the
// size.
WireWriter& WireWriter::Bytes(std::span<const std::byte> bytes) {
    U32(static_cast<uint32_t>(bytes.size()));
    return Raw(bytes);
}

WireWriter& WireWriter::Raw(std::span<const std::byte> bytes) {
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return *this;
}

// The order of the fields must match WireReader::Entry exactly.
WireWriter& WireWriter::Entry(const FindEntry& entry) {
    U32(entry.attributes).U64(entry.creationTime).U64(entry.accessTime).U64(entry.writeTime);
    return U64(entry.size).U32(entry.objectId).Text(entry.name);
}

// A 10-byte body gives 0A 00 00 00 followed by the body. body_ is left unchanged, so Frame can be
// called again.
std::vector<std::byte> WireWriter::Frame() const {
    std::vector<std::byte> frame;
    frame.reserve(4 + body_.size());
    AppendLittle(frame, static_cast<uint32_t>(body_.size()));
    frame.insert(frame.end(), body_.begin(), body_.end());
    return frame;
}

// Failure is sticky: once ok_ is false, every later read fails, even one that would fit, and `out`
// is left as it was.
bool WireReader::_Take(size_t size, std::span<const std::byte>& out) {
    if (!ok_ || rest_.size() < size) {
        ok_ = false;
        return false;
    }
    out = rest_.first(size);
    rest_ = rest_.subspan(size);
    return true;
}

bool WireReader::U16(uint16_t& value) {
    std::span<const std::byte> field;
    if (!_Take(2, field)) return false;
    value = ReadLittle<uint16_t>(field);
    return true;
}

bool WireReader::U32(uint32_t& value) {
    std::span<const std::byte> field;
    if (!_Take(4, field)) return false;
    value = ReadLittle<uint32_t>(field);
    return true;
}

bool WireReader::U64(uint64_t& value) {
    std::span<const std::byte> field;
    if (!_Take(8, field)) return false;
    value = ReadLittle<uint64_t>(field);
    return true;
}

bool WireReader::Text(std::u16string& text) {
    uint32_t units = 0;
    std::span<const std::byte> field;
    // The count is checked against kMaxTextUnits before the units are taken or the string resized,
    // so a false count cannot cause a large allocation. Taking the units first also means the
    // string is only touched once all of them are present.
    if (!U32(units) || units > kMaxTextUnits || !_Take(size_t{units} * 2, field)) {
        ok_ = false;
        return false;
    }
    text.resize(units);
    for (uint32_t i = 0; i < units; ++i) {
        text[i] = static_cast<char16_t>(ReadLittle<uint16_t>(field.subspan(2 * i, 2)));
    }
    return true;
}

// The returned span points into the body given to the constructor, not into a copy.
bool WireReader::Bytes(std::span<const std::byte>& bytes) {
    uint32_t size = 0;
    return U32(size) && _Take(size, bytes);
}

bool WireReader::Raw(size_t size, std::span<const std::byte>& bytes) { return _Take(size, bytes); }

// Stops at the first field that fails; the fields read before it have already been overwritten in
// `entry`.
bool WireReader::Entry(FindEntry& entry) {
    return U32(entry.attributes) && U64(entry.creationTime) && U64(entry.accessTime) &&
           U64(entry.writeTime) && U64(entry.size) && U32(entry.objectId) && Text(entry.name);
}

// A send of 0 bytes counts as failure, so the loop cannot spin. MSG_NOSIGNAL turns a closed peer
// into a false result instead of a SIGPIPE.
bool SendAll(int socket, std::span<const std::byte> data, bool more) {
    while (!data.empty()) {
        const ssize_t sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL | (more ? MSG_MORE : 0));
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data = data.subspan(static_cast<size_t>(sent));
    }
    return true;
}

// recv returning 0 means the peer closed, which makes this false just like an error.
bool ReceiveAll(int socket, std::span<std::byte> data) {
    while (!data.empty()) {
        const ssize_t got = ::recv(socket, data.data(), data.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data = data.subspan(static_cast<size_t>(got));
    }
    return true;
}

FrameStatus ReceiveFrame(int socket, std::vector<std::byte>& body, uint32_t maxBody) {
    std::byte header[4];
    if (!ReceiveAll(socket, header)) return FrameStatus::Closed;
    const uint32_t size = ReadLittle<uint32_t>(header);
    // The length is checked before resize, so a claimed length past maxBody allocates nothing. An
    // end of stream in the header or in the middle of the body both give Closed.
    if (size > maxBody) return FrameStatus::TooLarge;
    body.resize(size);
    return ReceiveAll(socket, body) ? FrameStatus::Ok : FrameStatus::Closed;
}

namespace {

// Whole reads bounded by a deadline; reads what is there without a poll first, so a stream
// that keeps up costs no extra call.
FrameStatus ReceiveBefore(int socket, std::span<std::byte> data,
                          std::chrono::steady_clock::time_point deadline) {
    while (!data.empty()) {
        const ssize_t got = ::recv(socket, data.data(), data.size(), MSG_DONTWAIT);
        if (got > 0) {
            data = data.subspan(static_cast<size_t>(got));
            continue;
        }
        // A zero read is end of stream even partway through a frame.
        if (got == 0) return FrameStatus::Closed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return FrameStatus::Closed;
        // Rounds up, so 0.4 ms left waits 1 ms instead of turning into a zero timeout. Once
        // nothing is left, the next EAGAIN returns TimedOut.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return FrameStatus::TimedOut;
        pollfd wait{socket, POLLIN, 0};
        const int timeout = static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
        // A poll that times out or wakes just loops back to recv; the deadline check above ends
        // the wait.
        if (::poll(&wait, 1, timeout) < 0 && errno != EINTR) return FrameStatus::Closed;
    }
    return FrameStatus::Ok;
}

}  // namespace

// A single deadline covers the header and the body together, so a peer sending one byte at a time
// cannot stretch the frame past it.
FrameStatus ReceiveFrameBefore(int socket, std::vector<std::byte>& body, uint32_t maxBody,
                               std::chrono::steady_clock::time_point deadline) {
    std::byte header[4];
    if (const FrameStatus status = ReceiveBefore(socket, header, deadline);
        status != FrameStatus::Ok) {
        return status;
    }
    const uint32_t size = ReadLittle<uint32_t>(header);
    if (size > maxBody) return FrameStatus::TooLarge;
    body.resize(size);
    return ReceiveBefore(socket, body, deadline);
}

bool LoadKeyFile(const std::string& path, std::vector<std::byte>& key, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the key file '" + path + "'";
        return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!bytes.empty() && std::strchr(" \t\r\n", bytes.back())) bytes.pop_back();
    if (bytes.size() < 16) {
        error = "the key file '" + path + "' holds fewer than 16 bytes";
        return false;
    }
    key.assign(reinterpret_cast<const std::byte*>(bytes.data()),
               reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size());
    // Wipes only the temporary string; the caller owns the copy in `key`.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return true;
}

bool ParseAddress(std::string_view text, std::string& host, uint16_t& port) {
    // The last colon splits off the port: "[::1]:8080" gives host "::1" and port 8080, while
    // "::1:80" is refused because the host part still holds colons and has no brackets.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view hostPart = text.substr(0, colon);
    if (hostPart.size() > 2 && hostPart.front() == '[' && hostPart.back() == ']') {
        hostPart = hostPart.substr(1, hostPart.size() - 2);
    } else if (hostPart.find(':') != std::string_view::npos) {
        return false;  // an IPv6 address needs its brackets
    }
    const std::string_view digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    // Cannot throw: at most five characters, all of them digits. Values such as 99999 are caught
    // by the range check below.
    const unsigned long value = std::stoul(std::string(digits));
    if (value > 65535) return false;
    host.assign(hostPart);
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace rapi
