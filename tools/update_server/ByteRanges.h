#pragma once

// The answer to a request's Range header for a body of known size, worked out from the raw
// header rather than trusted to the HTTP library: one part or the whole body, never a byte
// outside it, and never many parts (a multipart answer of repeated ranges is a way to make the
// server send far more than the body).

#include <cstdint>
#include <string_view>

namespace update_server {

struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0;  // inclusive
    uint64_t Length() const { return last - first + 1; }
};

enum class RangeAnswer { kWhole, kPart, kUnsatisfiable };

class ByteRanges {
public:
    // A header with more ranges than this is ignored (the whole body is answered).
    static constexpr int kMaxRanges = 16;

    // kPart with `range` when the satisfiable ranges merge into one; kUnsatisfiable when none
    // is; kWhole for no header, one that is not a valid bytes range, or parts that stay apart
    // (HTTP allows the whole body instead).
    static RangeAnswer Resolve(std::string_view header, uint64_t size, ByteRange& range);
};

}  // namespace update_server
