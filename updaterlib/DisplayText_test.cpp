/*
 * Feeds CleanDisplayText pairs of input and expected output, one case per kind: ASCII controls,
 * kept line feeds, C1 controls encoded and bare, valid characters of two to four bytes, and
 * ill-formed UTF-8 where each bad byte is replaced separately.
 */
#include "updaterlib/DisplayText.h"

#include <gtest/gtest.h>

namespace updaterlib {
namespace {

TEST(DisplayText, ControlCharactersAndBrokenBytesNeverReachTheScreen) {
    const struct {
        std::string text;
        bool keepLineBreaks;
        std::string shown;
    } cases[] = {
        {"Czechia", false, "Czechia"},
        {"map-cz\nmap-cz 1 installed", false, "map-cz map-cz 1 installed"},
        {"a\r\tb\x1b[2Jc\x7f", false, "a  b [2Jc "},
        {"para\n\x07two", true, "para\n two"},
        {"\xC2\x9B" "2J", false, " 2J"},                  // C1 CSI as UTF-8
        {"\x9B" "2J", false, "\xEF\xBF\xBD" "2J"},         // a bare C1 byte
        {"\xC2\xA0\xC4\x8D\xE2\x82\xAC\xF0\x9F\x97\xBA", false,
         "\xC2\xA0\xC4\x8D\xE2\x82\xAC\xF0\x9F\x97\xBA"},  // nbsp, c-caron, euro, map emoji
        {"\xC3", false, "\xEF\xBF\xBD"},                    // cut sequence
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},    // overlong "/"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CleanDisplayText(c.text, c.keepLineBreaks), c.shown) << c.text;
    }
}

}  // namespace
}  // namespace updaterlib
