#pragma once

// Where the navigation application lives on the selected target.

#include "quorvalib/files/Astring.h"
#include "tools/install_target/SelectedTarget.h"

namespace kestrova_wizard {

// The installation subfolders, tried in this order below the target's base path.
inline constexpr const char* kInstallSubfolders[] = {
    "Quorva GPS Navigation/",                   // the default
    "Program Files\\Quorva Software\\Kestrova\\",
    "VedUra\\VedUra\\",
};

// The first subfolder that exists below the selected target's base path (on a drive), else
// the default; a device target always gets the default.
Astring InstallSubfolder();
// Base path ended with a separator, then InstallSubfolder: "/media/card/Quorva GPS
// Navigation/", or "\Storage Card\Quorva GPS Navigation/" on a device.
Astring InstallDir();

// The same for a given target.
Astring InstallSubfolderOf(const SelectedTarget& target);
Astring InstallDirOf(const SelectedTarget& target);
Astring InstallDirOf(const LogicalDrive& drive);
Astring InstallDirOf(const MountPoint& volume);

enum class PackageDatabasePresence { kPresent, kAbsent, kNoConnection };
// Whether the selected target's installation folder holds "packages". A drive is looked at
// directly; a device is asked (connecting first, which may ask the user).
PackageDatabasePresence HasPackageDatabase();
// Base path, subfolder, "packages", each part ended with a separator.
Astring PackageDatabasePathOf(const SelectedTarget& target);
// The device half of HasPackageDatabase (device access).
PackageDatabasePresence DevicePackageDatabasePresence(const Astring& devicePath);

}  // namespace kestrova_wizard
