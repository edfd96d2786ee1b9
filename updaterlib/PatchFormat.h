#pragma once

// The binary patch file, shared by the publisher's patch maker and the updater's applier.
//
//   file header (32 bytes): "TOVPATCH", format version, segment count, source size, target size
//   per segment (32 bytes, then its zstd frame): source window offset and length, target
//   length, frame length
//
// Every segment is one zstd frame that rebuilds the next `targetLength` bytes of the new file
// with the window [sourceOffset, sourceOffset + sourceLength) of the old file as its reference
// prefix. Segments keep both sides of every frame small, so files of any size (also above the
// 2 GiB zstd's prefix mode accepts) use the same format and the applier's memory stays bounded.
// All numbers are little-endian.

#include <array>
#include <cstdint>
#include <cstring>

namespace updaterlib::patch {

constexpr std::array<char, 8> kMagic = {'T', 'O', 'V', 'P', 'A', 'T', 'C', 'H'};
constexpr uint32_t kFormatVersion = 1;
constexpr size_t kFileHeaderSize = 32;
constexpr size_t kSegmentHeaderSize = 32;

// What the maker writes: 32 MiB of new output per segment, each referencing a 96 MiB window
// of the old file around the same relative place (32 MiB on either side), so content that
// moved by less than that is still found.
constexpr uint64_t kSegmentTarget = uint64_t{32} << 20;
constexpr uint64_t kSegmentMargin = uint64_t{32} << 20;
// What the applier accepts: larger segments are refused before anything is allocated.
constexpr uint64_t kMaxSegmentTarget = uint64_t{64} << 20;
constexpr uint64_t kMaxSourceWindow = uint64_t{128} << 20;
// zstd's window must cover the prefix and the output: 2^28 > 128 MiB + 64 MiB.
constexpr int kWindowLog = 28;

struct FileHeader {
    uint32_t version = kFormatVersion;
    uint32_t segmentCount = 0;
    uint64_t sourceSize = 0;
    uint64_t targetSize = 0;
};

struct SegmentHeader {
    uint64_t sourceOffset = 0;
    uint64_t sourceLength = 0;
    uint64_t targetLength = 0;
    uint64_t frameLength = 0;
};

inline void PutLe(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t GetLe(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t{in[i]} << (8 * i);
    return value;
}

inline std::array<uint8_t, kFileHeaderSize> Encode(const FileHeader& header) {
    std::array<uint8_t, kFileHeaderSize> out{};
    std::memcpy(out.data(), kMagic.data(), kMagic.size());
    PutLe(out.data() + 8, header.version, 4);
    PutLe(out.data() + 12, header.segmentCount, 4);
    PutLe(out.data() + 16, header.sourceSize, 8);
    PutLe(out.data() + 24, header.targetSize, 8);
    return out;
}

// False when the bytes are not a patch header of this format version.
inline bool Decode(const uint8_t* in, FileHeader& header) {
    if (std::memcmp(in, kMagic.data(), kMagic.size()) != 0) return false;
    header.version = static_cast<uint32_t>(GetLe(in + 8, 4));
    header.segmentCount = static_cast<uint32_t>(GetLe(in + 12, 4));
    header.sourceSize = GetLe(in + 16, 8);
    header.targetSize = GetLe(in + 24, 8);
    return header.version == kFormatVersion;
}

inline std::array<uint8_t, kSegmentHeaderSize> Encode(const SegmentHeader& segment) {
    std::array<uint8_t, kSegmentHeaderSize> out{};
    PutLe(out.data(), segment.sourceOffset, 8);
    PutLe(out.data() + 8, segment.sourceLength, 8);
    PutLe(out.data() + 16, segment.targetLength, 8);
    PutLe(out.data() + 24, segment.frameLength, 8);
    return out;
}

inline SegmentHeader DecodeSegment(const uint8_t* in) {
    return {GetLe(in, 8), GetLe(in + 8, 8), GetLe(in + 16, 8), GetLe(in + 24, 8)};
}

// The old file's window for the target range [targetOffset, targetOffset + targetLength): the
// same relative place in the old file, widened by `margin` on both sides and kept inside
// the old file.
inline void SourceWindow(uint64_t sourceSize, uint64_t targetSize, uint64_t targetOffset,
                         uint64_t targetLength, uint64_t margin, uint64_t& offset,
                         uint64_t& length) {
    const uint64_t wanted = targetLength + 2 * margin;
    if (sourceSize <= wanted) {
        offset = 0;
        length = sourceSize;
        return;
    }
    const long double scale =
        targetSize ? static_cast<long double>(sourceSize) / static_cast<long double>(targetSize)
                   : 0.0L;
    const auto center = static_cast<uint64_t>(
        static_cast<long double>(targetOffset + targetLength / 2) * scale);
    const uint64_t half = wanted / 2;
    offset = center > half ? center - half : 0;
    if (offset + wanted > sourceSize) offset = sourceSize - wanted;
    length = wanted;
}

}  // namespace updaterlib::patch
