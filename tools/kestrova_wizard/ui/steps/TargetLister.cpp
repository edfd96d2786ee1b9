/*
 * Connects the target choice to the system: availability and drive listing are forwarded as they
 * are. Device volumes are copied out of mount points, which are kept so that a later
 * SelectDeviceVolume index refers to the last successful listing.
 */
#include "tools/kestrova_wizard/ui/steps/TargetLister.h"

#include "tools/device_link/RemoteApi.h"
#include "tools/install_target/DeviceTargets.h"
#include "tools/install_target/RemovableDrives.h"
#include "tools/install_target/SelectedTarget.h"

namespace kestrova_wizard::ui {

bool SystemTargetLister::RemoteApiAvailable() { return IsRemoteApiAvailable(); }

std::vector<LogicalDrive> SystemTargetLister::Drives() { return ListRemovableDrives(); }

std::optional<std::vector<DeviceVolume>> SystemTargetLister::DeviceVolumes() {
    std::vector<MountPoint> mountPoints;
    // A failed listing returns nothing and keeps the previous mount points.
    if (!ListDeviceMountPoints(mountPoints)) return std::nullopt;
    mountPoints_ = std::move(mountPoints);
    std::vector<DeviceVolume> volumes;
    volumes.reserve(mountPoints_.size());
    for (const MountPoint& mount : mountPoints_) {
        volumes.push_back({mount.path, mount.freeBytes, mount.totalBytes});
    }
    return volumes;
}

void SystemTargetLister::SelectDeviceVolume(size_t index) {
    // An index beyond the last listing is ignored.
    if (index >= mountPoints_.size()) return;
    SelectMountPoint(mountPoints_[index]);
    // Runs after SelectMountPoint, so it acts on the target just made current.
    UnlockSettingsFile(GetSelectedTarget());
}

}  // namespace kestrova_wizard::ui
