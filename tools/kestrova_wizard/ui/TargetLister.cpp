#include "tools/kestrova_wizard/ui/TargetLister.h"

#include "tools/kestrova_wizard/targets/RemovableDrives.h"

namespace kestrova_wizard::ui {

// The device side is not reachable from this build yet: the device choice stays greyed out,
// as for a missing Remote API library.
bool SystemTargetLister::RemoteApiAvailable() { return false; }

std::vector<LogicalDrive> SystemTargetLister::Drives() { return ListRemovableDrives(); }

std::optional<std::vector<DeviceVolume>> SystemTargetLister::DeviceVolumes() {
    return std::nullopt;
}

void SystemTargetLister::SelectDeviceVolume(size_t) {}

}  // namespace kestrova_wizard::ui
