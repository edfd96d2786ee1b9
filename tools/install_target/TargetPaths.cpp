#include "tools/install_target/TargetPaths.h"

namespace kestrova_wizard {

Astring EndWithSeparator(Astring path) {
    if (!path.empty() && !path.EndsWith("/") && !path.EndsWith("\\")) path += "/";
    return path;
}

Astring OnThisMachine(Astring path) {
    path.ToForwardSlashes();
    return path;
}

std::vector<std::string> RelativePathParts(std::string_view relative) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = relative.size();
        if (end > start) parts.emplace_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool IsRefusedPart(std::string_view part) { return part == "." || part == ".."; }

bool StartsAtARoot(std::string_view relative) {
    return !relative.empty() && (relative.front() == '/' || relative.front() == '\\');
}

bool IsConfinedPath(std::string_view relative) {
    if (StartsAtARoot(relative)) return false;
    const std::vector<std::string> parts = RelativePathParts(relative);
    for (const std::string& part : parts) {
        if (IsRefusedPart(part)) return false;
    }
    return !parts.empty();
}

}  // namespace kestrova_wizard
