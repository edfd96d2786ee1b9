#pragma once

// Text from a catalogue made safe to show: a terminal takes C0 and C1 control characters
// (line feeds, escapes, the single-byte CSI 0x9B) as commands, and a window shows them as
// boxes. Each control character becomes a space, each byte that is not UTF-8 becomes U+FFFD.
//
//   CleanDisplayText("map-cz\n\x1b[2J") == "map-cz  [2J"

#include <string>
#include <string_view>

namespace updaterlib {

// `keepLineBreaks` keeps "\n" (a description's paragraphs); every other control goes.
std::string CleanDisplayText(std::string_view text, bool keepLineBreaks = false);

}  // namespace updaterlib
