/*
 * Checks that a byte string is UTF-8 in which every code point is allowed in XML text. IsValid
 * decodes one sequence at a time from its lead byte, checks the continuation bytes, rejects
 * overlong forms, and passes each code point to IsXmlChar. On failure it stores the offset of the
 * offending sequence's first byte through the optional bad pointer.
 */
#include "tools/update_server/XmlText.h"

#include <cstdint>

namespace update_server {
namespace {

// Allows tab, line feed, carriage return, and 0x20 up to 0x10FFFF, except surrogates and
// FFFE/FFFF.
bool IsXmlChar(uint32_t c) {
    if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    if (c == 0xFFFE || c == 0xFFFF) return false;
    return c <= 0x10FFFF;
}

}  // namespace

bool XmlText::IsValid(std::string_view text, size_t* bad) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        uint32_t c = 0;
        uint32_t least = 0;  // the smallest value this length may carry (no overlong forms)
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
            least = 0x10000;
        }
        // A bare continuation byte, or a lead of F8 or above, leaves length at 0. A sequence cut
        // off by the end of the text fails before its bytes are read.
        bool ok = length > 0 && i + static_cast<size_t>(length) <= text.size();
        for (int k = 1; ok && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            ok = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!ok || c < least || !IsXmlChar(c)) {
            if (bad) *bad = i;
            return false;
        }
        i += static_cast<size_t>(length);
    }
    return true;
}

}  // namespace update_server
