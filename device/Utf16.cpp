/*
 * Converts text between UTF-8 and UTF-16 and compares or lowers it without regard to case.
 * DecodeUtf8 and ForEachUtf16CodePoint break text into code points and hand them to the common
 * appenders. A sequence they cannot decode becomes U+FFFD and clears a validity flag the caller
 * may ask for. Case folding goes through FoldOne, which maps ASCII itself and leaves other code
 * points to the C.UTF-8 locale's lowercase mapping.
 */
#include "device/Utf16.h"

#include <clocale>
#include <cwctype>

#include <locale.h>

#include "common/debug/UnicodeEncoding.h"

namespace device {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

using common::debug::AppendUtf16;
using common::debug::AppendUtf8;

// Decodes one code point at `pos`, advancing it; invalid sequences give U+FFFD for one byte.
char32_t DecodeUtf8(std::string_view text, size_t& pos, bool& valid) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int extra = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    // Leads C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF, so
    // these bytes fall to the else branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        valid = false;
        return kReplacement;
    }
    // The continuation bytes would run past the end of the text.
    if (pos + extra >= text.size()) {
        ++pos;
        valid = false;
        return kReplacement;
    }
    for (int i = 1; i <= extra; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is decoded again
            // on its own.
            ++pos;
            valid = false;
            return kReplacement;
        }
        // For C3 A9 this gives (0x03 << 6) | 0x29 = 0xE9.
        c = (c << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 yields 0, below 0x800), values past U+10FFFF and encoded
    // surrogates.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        valid = false;
        return kReplacement;
    }
    pos += extra + 1;
    return c;
}

template <typename Visit>
void ForEachUtf16CodePoint(std::u16string_view text, bool& valid, Visit visit) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // For D83D DE00 this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            visit(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            valid = false;
            visit(kReplacement);
        } else {
            visit(unit);
        }
    }
}

char32_t FoldOne(char32_t c) {
    if (c < 0x80) {
        return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    }
    // The C.UTF-8 locale carries the Unicode simple mappings whatever the user's locale is.
    static const locale_t kLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    // Without that locale, or where wchar_t cannot hold every code point, characters beyond ASCII
    // stay as they are.
    if (kLocale == locale_t{} || sizeof(wchar_t) < 4) {
        return c;
    }
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), kLocale));
}

}  // namespace

std::string ToUtf8(std::u16string_view text, bool* valid) {
    bool ok = true;
    std::string out;
    // The input length is only a first guess, and the string grows as needed.
    out.reserve(text.size());
    ForEachUtf16CodePoint(text, ok, [&](char32_t c) { AppendUtf8(out, c); });
    if (valid) {
        *valid = ok;
    }
    return out;
}

std::u16string ToUtf16(std::string_view text, bool* valid) {
    bool ok = true;
    std::u16string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        AppendUtf16(out, DecodeUtf8(text, pos, ok));
    }
    if (valid) {
        *valid = ok;
    }
    return out;
}

std::u32string FoldCase(std::string_view utf8) {
    bool ignored = true;
    std::u32string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        out += FoldOne(DecodeUtf8(utf8, pos, ignored));
    }
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    // Bytes that are no UTF-8 would fold to U+FFFD and match a name that holds it: such a
    // name matches only itself.
    bool validA = true;
    bool validB = true;
    ToUtf16(a, &validA);
    ToUtf16(b, &validB);
    if (!validA || !validB) return a == b;
    // "Data.bin" and "DATA.BIN" both fold to "data.bin" and match.
    return FoldCase(a) == FoldCase(b);
}

std::u16string ToLower(std::u16string_view text) {
    bool ignored = true;
    std::u16string out;
    out.reserve(text.size());
    // A lone surrogate comes out as U+FFFD; validity is not reported.
    ForEachUtf16CodePoint(text, ignored, [&](char32_t c) { AppendUtf16(out, FoldOne(c)); });
    return out;
}

}  // namespace device
