/*
 * Tests the MD5 hex conversions. Md5TextToBytes is checked for padding of odd lengths, both letter
 * cases and rejection of characters that are not digits. Md5BytesToText is checked for lower-case
 * output and round-tripping. Md5DigestFromText is checked to accept exactly 32 digits.
 */
#include "updaterlib/Md5Text.h"

#include <gtest/gtest.h>

namespace updaterlib {
namespace {

TEST(Md5Text, TextToBytes) {
    struct Case {
        const char* text;
        bool valid;
        std::vector<uint8_t> bytes;
    };
    // "12 4" fails on its space, and "xyz" fails after padding to "0xyz" because 'x' is not a
    // digit. The empty string converts to no bytes and is valid.
    const Case cases[] = {
        {"", true, {}},
        {"abc", true, {0x0a, 0xbc}},  // odd length: a "0" goes in front
        {"f", true, {0x0f}},
        {"00ff7F", true, {0x00, 0xff, 0x7f}},
        {"d41d8cd98f00b204e9800998ecf8427e", true,
         {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42,
          0x7e}},
        {"D41D8CD98F00B204E9800998ECF8427E", true,
         {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04, 0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42,
          0x7e}},
        {"0g", false, {}},
        {"12 4", false, {}},
        {"xyz", false, {}},
    };
    for (const Case& c : cases) {
        // The output starts non-empty, so each case also proves the function clears it first,
        // whether it succeeds or fails.
        std::vector<uint8_t> bytes = {0x55};
        EXPECT_EQ(Md5TextToBytes(c.text, bytes), c.valid) << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
    }
}

TEST(Md5Text, BytesToLowerCaseTextAndBack) {
    const std::vector<uint8_t> bytes = {0x00, 0x01, 0xab, 0xcd, 0xef, 0xff, 0x10, 0x9a};
    EXPECT_EQ(Md5BytesToText(bytes), "0001abcdefff109a");
    EXPECT_EQ(Md5BytesToText({}), "");
    std::vector<uint8_t> back;
    ASSERT_TRUE(Md5TextToBytes(Md5BytesToText(bytes), back));
    EXPECT_EQ(back, bytes);
}

// A catalogue's checksum is a whole digest or none: nothing shorter, longer or padded.
TEST(Md5Text, OnlyAWholeDigestIsOne) {
    // Mixed case, to show that either case is a valid digest.
    const std::string digest = "0123456789abcdef0123456789ABCDEF";
    const struct {
        std::string text;
        bool whole;
    } cases[] = {
        {digest, true},
        {"", false},
        {digest.substr(0, 8), false},
        {digest.substr(0, 31), false},  // would pad to 16 bytes
        {digest + "0", false},
        {std::string(32, 'z'), false},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = {0x55};
        EXPECT_EQ(Md5DigestFromText(c.text, bytes), c.whole) << c.text;
        // The byte count must be 16 when the text is accepted and 0 when it is rejected.
        EXPECT_EQ(bytes.size(), c.whole ? 16u : 0u) << c.text;
    }
}

}  // namespace
}  // namespace updaterlib
