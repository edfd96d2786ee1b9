/*
 * Walks the text once, byte by byte. ASCII controls become spaces (a line feed is kept on
 * request), well-formed multi-byte UTF-8 is copied except the two-byte C1 controls, which become
 * spaces. Any byte that does not start a well-formed sequence is replaced by U+FFFD and the walk
 * moves on one byte, so a broken three-byte sequence yields three replacements.
 */
#include "updaterlib/DisplayText.h"

namespace updaterlib {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence at `at`, or 0.
size_t SequenceLength(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Returns 0 for a sequence cut short by the end of the text, before any of its missing bytes
    // is read.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string CleanDisplayText(std::string_view text, bool keepLineBreaks) {
    std::string clean;
    clean.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            const bool control = c < 0x20 || c == 0x7F;
            clean += !control || (keepLineBreaks && c == '\n') ? static_cast<char>(c) : ' ';
            ++at;
            continue;
        }
        const size_t length = SequenceLength(text, at);
        if (length == 0) {
            clean += kReplacement;
            ++at;
        } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
            clean += ' ';  // U+0080..U+009F, the C1 controls
            at += 2;
        } else {
            clean.append(text.substr(at, length));
            at += length;
        }
    }
    return clean;
}

}  // namespace updaterlib
