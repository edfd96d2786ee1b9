#pragma once

// The install target the user confirmed, one per process. The user-interface thread sets it;
// any thread may read it (the install page's transactions make their tasks on the updater's
// thread), so it is kept behind a lock and read as a copy.

#include "quorvalib/files/Astring.h"
#include "tools/device_link/MountPoint.h"
#include "tools/install_target/LogicalDrive.h"

namespace kestrova_wizard {

struct SelectedTarget {
    bool targetIsDevice = false;   // the connected device, else a drive
    MountPoint selectedMountPoint;  // meaningful when targetIsDevice
    LogicalDrive selectedDrive;     // meaningful when !targetIsDevice

    // The path of the chosen volume, or the root of the chosen drive.
    Astring BasePath() const;
};

SelectedTarget GetSelectedTarget();
// The first installation step: device or drive.
void SetTargetIsDevice(bool targetIsDevice);
// The second step: the confirmed volume or drive (targetIsDevice is left as the first step
// set it).
void SetSelectedMountPoint(const MountPoint& volume);
void SetSelectedDrive(const LogicalDrive& drive);
// Both steps at once (tovctl --device, --target).
void SelectMountPoint(const MountPoint& volume);
void SelectDrive(const LogicalDrive& drive);

}  // namespace kestrova_wizard
