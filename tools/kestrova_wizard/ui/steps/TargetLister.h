#pragma once

// What the target choice asks of the system: whether a device can be reached at all, the
// removable drives, the connected device's volumes, and making a device volume the selected
// target. The wizard uses SystemTargetLister; tests give their own machines.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quorvalib/files/Astring.h"
#include "tools/device_link/MountPoint.h"
#include "tools/install_target/LogicalDrive.h"

namespace kestrova_wizard::ui {

// A storage volume of the connected device, as the device reported it.
struct DeviceVolume {
    Astring path;  // "\Storage Card"
    uint64_t freeBytes = 0;
    uint64_t totalBytes = 0;
};

class TargetLister {
public:
    virtual ~TargetLister() = default;

    // The Remote API library could be loaded.
    virtual bool RemoteApiAvailable() = 0;
    // The removable drives, in the system's order.
    virtual std::vector<LogicalDrive> Drives() = 0;
    // Connects (asking the user while the device does not answer), deploys the agent and asks
    // for the volumes, in the agent's order. Nothing when the user gave up connecting. Blocks.
    virtual std::optional<std::vector<DeviceVolume>> DeviceVolumes() = 0;
    // Makes that volume of the last DeviceVolumes the selected target (the device kind with
    // it) and clears the attributes of its settings file.
    virtual void SelectDeviceVolume(size_t index) = 0;
};

// The machine's own drives (with TOV_EXTRA_DRIVES) and the device behind the Remote API,
// connecting with the process-wide connect question.
class SystemTargetLister : public TargetLister {
public:
    bool RemoteApiAvailable() override;
    std::vector<LogicalDrive> Drives() override;
    std::optional<std::vector<DeviceVolume>> DeviceVolumes() override;
    void SelectDeviceVolume(size_t index) override;

private:
    std::vector<MountPoint> mountPoints_;  // of the last DeviceVolumes
};

}  // namespace kestrova_wizard::ui
