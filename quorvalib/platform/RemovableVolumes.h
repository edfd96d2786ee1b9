#pragma once

// Mounted volumes a user would call removable drives: file systems on a block device that is
// removable or attached through USB or an MMC/SD slot (many built-in card readers say they
// are not removable), never the root file system and never a network mount.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvalib::platform {

struct RemovableVolume {
    std::string mountPoint;  // absolute, without a trailing "/"
    uint64_t freeBytes = 0;  // for the calling user
    uint64_t totalBytes = 0;
};

// Where the system tells about mounts and block devices; tests point them at fixtures.
struct VolumeSources {
    std::string mountsFile = "/proc/self/mounts";
    std::string blockClass = "/sys/class/block";
};

// In the order of the mount table; a volume whose space cannot be read is left out.
std::vector<RemovableVolume> ListRemovableVolumes(const VolumeSources& sources = {});

// A device name below `blockClass` (for example "sdb1") is removable or on USB or MMC.
bool IsRemovableBlockDevice(const std::string& blockClass, const std::string& name);

// The mount table's octal escapes ("\040" for a space) decoded.
std::string DecodeMountField(const std::string& field);

}  // namespace quorvalib::platform
