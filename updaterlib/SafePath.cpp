/*
 * Checks that a path stays relative. IsSafeRelativePath refuses rooted, drive-prefixed and
 * parent-stepping paths, splitting them with PathParts on either slash.
 */
#include "updaterlib/SafePath.h"

namespace updaterlib {

bool IsSafeRelativePath(std::string_view path, bool allowEmpty) {
    if (path.empty()) return allowEmpty;
    if (path.front() == '/' || path.front() == '\\') return false;
    // A colon as the second character, as in "C:x", marks a drive.
    if (path.size() >= 2 && path[1] == ':') return false;
    for (const std::string_view part : PathParts(path)) {
        if (part == "..") return false;
    }
    return true;
}

std::vector<std::string_view> PathParts(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        // Repeated or trailing separators yield no empty part: "a//b/" gives a and b.
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace updaterlib
