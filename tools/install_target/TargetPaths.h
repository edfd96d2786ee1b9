#pragma once

// Path rules for target folders, shared by drives and device volumes.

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

}  // namespace kestrova_wizard
