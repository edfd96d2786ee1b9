#pragma once

#include <vector>

#include "quorvalib/files/Astring.h"
#include "quorvalib/platform/RemovableVolumes.h"
#include "tools/install_target/LogicalDrive.h"

namespace kestrova_wizard {

// The environment variable naming extra folders ("DIR:DIR...") to offer as drives.
inline constexpr char kExtraDrivesVariable[] = "TOV_EXTRA_DRIVES";

// The removable drives in the system's order, then the folders of TOV_EXTRA_DRIVES that exist
// (in their order, each once). A drive whose space cannot be read is not listed.
std::vector<LogicalDrive> ListRemovableDrives();
// The same over other sources and another extra-folder list; for tests.
std::vector<LogicalDrive> ListRemovableDrives(const quorvalib::platform::VolumeSources& sources,
                                              const char* extraDrives);

// An absolute, normalised folder path ending in "/", the form of a drive's root; empty for an
// empty path.
Astring DriveRootOf(const Astring& folder);

// The listed drive whose root is `folder` (compared as DriveRootOf); false when none is.
bool FindDrive(const std::vector<LogicalDrive>& drives, const Astring& folder,
               LogicalDrive& found);

}  // namespace kestrova_wizard
