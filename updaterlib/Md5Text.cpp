/*
 * Converts MD5 digests between hexadecimal text and bytes. Md5TextToBytes accepts any even or odd
 * count of digits. Md5DigestFromText adds the rule that there must be exactly 32 digits.
 * Md5BytesToText writes two lower-case digits per byte.
 */
#include "updaterlib/Md5Text.h"

namespace updaterlib {
namespace {

// Returns the value of one hexadecimal digit in either case, or -1 for any other character.
int DigitValue(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

}  // namespace

bool Md5TextToBytes(std::string_view text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    std::string padded;
    // An odd count gets a leading "0". `padded` outlives the loop, so `text` can safely point into
    // it.
    if (text.size() % 2 != 0) {
        padded = "0";
        padded += text;
        text = padded;
    }
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = DigitValue(text[i]);
        const int low = DigitValue(text[i + 1]);
        // One bad character clears everything already converted, so callers never see partial
        // bytes.
        if (high < 0 || low < 0) {
            bytes.clear();
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return true;
}

// The length is checked before converting. Otherwise 31 digits would be padded into a full 16
// bytes.
bool Md5DigestFromText(std::string_view text, std::vector<uint8_t>& bytes) {
    bytes.clear();
    return text.size() == 32 && Md5TextToBytes(text, bytes);
}

std::string Md5BytesToText(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        // The high nibble is written first, so 0xab becomes "ab".
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

}  // namespace updaterlib
