#pragma once

#include <string_view>
#include <vector>

namespace updaterlib {

// A path from the catalogue that stays inside the folder it is joined to: not absolute, no
// drive ("C:") or root ("/", "\") prefix, no ".." part (either separator). An empty text is
// safe only where `allowEmpty` says so (an empty target folder means the folder itself).
bool IsSafeRelativePath(std::string_view path, bool allowEmpty);

// The non-empty parts of a path split on either separator ("/" or "\"); they view `path`.
std::vector<std::string_view> PathParts(std::string_view path);

}  // namespace updaterlib
