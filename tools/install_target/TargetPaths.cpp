/*
 * Joins, splits and checks target paths relative to an installation folder, accepting "/" and "\"
 * alike as separators.
 */
#include "tools/install_target/TargetPaths.h"

#include "updaterlib/SafePath.h"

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
    const std::vector<std::string_view> parts = updaterlib::PathParts(relative);
    // PathParts yields views into relative; copying them into strings lets the parts outlive the
    // argument.
    return {parts.begin(), parts.end()};
}

bool IsRefusedPart(std::string_view part) { return part == "." || part == ".."; }

bool StartsAtARoot(std::string_view relative) {
    return !relative.empty() && (relative.front() == '/' || relative.front() == '\\');
}

// "maps/cz.map" passes; "/maps" and "maps/../x" fail, and so do "" and "//", which have no parts.
bool IsConfinedPath(std::string_view relative) {
    if (StartsAtARoot(relative)) return false;
    const std::vector<std::string> parts = RelativePathParts(relative);
    for (const std::string& part : parts) {
        if (IsRefusedPart(part)) return false;
    }
    return !parts.empty();
}

}  // namespace kestrova_wizard
