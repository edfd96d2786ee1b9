#pragma once

// Path rules for target folders, shared by drives and device volumes.

#include <string>
#include <string_view>
#include <vector>

#include "quorvalib/files/Astring.h"

namespace kestrova_wizard {

// File names inside the installation folder.
inline constexpr char kPackageDatabaseName[] = "packages";
inline constexpr char kPackageDatName[] = "package.dat";
inline constexpr char kSettingsFileName[] = "cvars.bin";

// Appends "/" unless the path already ends in "/" or "\"; an empty path stays empty.
Astring EndWithSeparator(Astring path);
// A target path as this machine's file system reads it: every "\" becomes "/" (folder names
// of a card's installation folder are written with backslashes).
Astring OnThisMachine(Astring path);

// The parts of a path relative to the installation folder: "/" and "\" both separate, empty
// parts are dropped.
std::vector<std::string> RelativePathParts(std::string_view relative);
// A part that would not name an entry of its folder ("." or "..").
bool IsRefusedPart(std::string_view part);
// The path begins with a separator: it names a place outside the installation folder.
bool StartsAtARoot(std::string_view relative);
// The path has a part, no refused one, and does not start at a root.
bool IsConfinedPath(std::string_view relative);

}  // namespace kestrova_wizard
