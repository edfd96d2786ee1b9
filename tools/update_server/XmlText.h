#pragma once

// Whether text can stand in an XML document as it is: valid UTF-8 (no overlong form, no
// surrogate, nothing above U+10FFFF) of characters XML 1.0 allows (tab, line ends, and no
// other control character, U+FFFE or U+FFFF).

#include <cstddef>
#include <string_view>

namespace update_server {

class XmlText {
public:
    // True when every byte of `text` is fine; otherwise false with the offset of the first bad
    // sequence in `bad`.
    static bool IsValid(std::string_view text, size_t* bad = nullptr);
};

}  // namespace update_server
