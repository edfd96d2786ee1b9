#pragma once

// Device targets: connecting with the user's say, the volumes of the connected device, and the
// selected target's figures and settings file.

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/device_link/MountPoint.h"
#include "tools/install_target/SelectedTarget.h"

class RapiConnector;

namespace kestrova_wizard {

// Connects, asking the process-wide ConnectQuestion after each failed attempt whether to try
// again. The connector's connected flag.
bool ConnectWithPrompt(RapiConnector& connector);

// The connected device's volumes (through the agent; empty when it did not answer). False
// when the user gave up connecting.
bool ListDeviceMountPoints(std::vector<MountPoint>& mountPoints);

// The volume to preselect (see the drives' overload in TargetChoice.h).
std::optional<size_t> ChooseDefaultTarget(const std::vector<MountPoint>& volumes,
                                          uint64_t required);

// Reads the selected target's free and total bytes again: the drive with the same root, or
// the device's volume with the same path. Nothing changes when it is not found.
void RefreshSelectedTarget();

// On a device target: clears the attributes of the installation folder's "cvars.bin", so the
// navigation application can rewrite its settings (copies to a device are read-only).
void UnlockSettingsFile(const SelectedTarget& target);

}  // namespace kestrova_wizard
