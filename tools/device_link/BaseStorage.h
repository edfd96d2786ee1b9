#pragma once

// Storage targets: a volume with its kind and figures. Copied by value.

#include <cstdint>

class BaseStorage {
public:
    enum Type : int { kBase = 0, kDrive = 1, kMountPoint = 2 };

    BaseStorage() = default;
    BaseStorage(int type, uint64_t totalBytes, uint64_t freeBytes)
        : type(type), totalBytes(totalBytes), freeBytes(freeBytes) {}
    BaseStorage(const BaseStorage&) = default;
    BaseStorage& operator=(const BaseStorage&) = default;
    virtual ~BaseStorage() = default;

    // The base compares the kind only.
    virtual bool IsSame(const BaseStorage& other) const { return type == other.type; }

    int type = kBase;
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;  // available to the calling user
};
