#pragma once

// One volume of a connected device, with its path as the agent reports it: "\" for the object
// store, "\Storage Card\" (or "\sdmmc", "\Storage Card" without the trailing backslash) for a
// card.

#include <cstdint>
#include <string>

#include "quorvalib/files/Astring.h"
#include "tools/device_link/BaseStorage.h"

class MountPoint : public BaseStorage {
public:
    MountPoint() : BaseStorage(kMountPoint, 0, 0) {}
    MountPoint(Astring path, uint64_t totalBytes, uint64_t freeBytes)
        : BaseStorage(kMountPoint, totalBytes, freeBytes), path(std::move(path)) {}

    // Same kind and exactly the same path; the figures are not compared.
    bool IsSame(const BaseStorage& other) const override {
        const auto* mount = dynamic_cast<const MountPoint*>(&other);
        return other.type == kMountPoint && mount && mount->path == path;
    }

    Astring path;
};
