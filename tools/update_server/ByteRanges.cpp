/*
 * Answers an HTTP Range header for a body of known size by parsing it by hand into inclusive byte
 * ranges, clipping each to the body, dropping those that start past its end, then sorting and
 * merging the rest. The result is one contiguous part, the whole body, or unsatisfiable; ranges
 * that stay apart fall back to the whole body, so more than one part is never sent.
 */
#include "tools/update_server/ByteRanges.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace update_server {
namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Succeeds only when the whole text is decimal digits that fit in 64 bits: from_chars rejects
// signs and overflow, and the end check rejects trailing characters such as "12x".
bool ParseNumber(std::string_view text, uint64_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

RangeAnswer ByteRanges::Resolve(std::string_view header, uint64_t size, ByteRange& range) {
    header = Trim(header);
    constexpr std::string_view kUnit = "bytes=";
    // No "bytes=" prefix (including an empty header) means the header is ignored.
    if (header.substr(0, kUnit.size()) != kUnit) return RangeAnswer::kWhole;
    header.remove_prefix(kUnit.size());

    std::vector<ByteRange> parts;
    int count = 0;
    while (!header.empty()) {
        const auto comma = header.find(',');
        const std::string_view spec = Trim(header.substr(0, comma));
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        if (spec.empty()) continue;  // "a, ,b" is allowed by the grammar
        // Only non-empty specs count, so "bytes=0-1,,2-3" counts two.
        if (++count > kMaxRanges) return RangeAnswer::kWhole;
        const auto dash = spec.find('-');
        if (dash == std::string_view::npos) return RangeAnswer::kWhole;
        const std::string_view from = Trim(spec.substr(0, dash));
        const std::string_view to = Trim(spec.substr(dash + 1));
        uint64_t first = 0;
        uint64_t last = 0;
        if (from.empty()) {  // suffix: the last `to` bytes
            if (!ParseNumber(to, last)) return RangeAnswer::kWhole;
            if (last == 0 || size == 0) continue;
            // A suffix longer than the body covers all of it: "-500" with size 200 gives {0, 199}.
            parts.push_back({size - std::min(last, size), size - 1});
            continue;
        }
        if (!ParseNumber(from, first)) return RangeAnswer::kWhole;
        if (to.empty()) {
            // An open end ("100-") runs to the end of the body, clipped by the min below.
            last = UINT64_MAX;
        } else if (!ParseNumber(to, last) || last < first) {
            return RangeAnswer::kWhole;  // not a valid range set: the header is ignored
        }
        if (first >= size) continue;  // unsatisfiable on its own
        parts.push_back({first, std::min(last, size - 1)});
    }
    // A header such as "bytes=" or "bytes= , " names no range at all and is ignored.
    if (count == 0) return RangeAnswer::kWhole;
    if (parts.empty()) return RangeAnswer::kUnsatisfiable;
    std::sort(parts.begin(), parts.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
    ByteRange merged = parts.front();
    for (const ByteRange& part : parts) {
        // Touching ranges merge: {0,99} and {100,199} give {0,199}, while {0,99} and {101,199}
        // fall back to the whole body. merged.last is at most size - 1, so adding one cannot
        // overflow.
        if (part.first > merged.last + 1) return RangeAnswer::kWhole;  // apart: the whole body
        merged.last = std::max(merged.last, part.last);
    }
    range = merged;
    return RangeAnswer::kPart;
}

}  // namespace update_server
