#pragma once

#include <cstdint>

#include "quorvalib/files/Astring.h"
#include "tools/device_link/BaseStorage.h"

namespace kestrova_wizard {

// One removable drive of the computer: a mounted card or a folder named in TOV_EXTRA_DRIVES.
// A drive is its mount point: `letter` and `root` are both that absolute path ending in "/",
// and drives are told apart by the whole root, never by a first character.
class LogicalDrive : public BaseStorage {
public:
    static constexpr int kType = kDrive;

    LogicalDrive() : BaseStorage(kDrive, 0, 0) {}

    // Same kind, letter and root; the figures are not compared.
    bool IsSame(const BaseStorage& other) const override {
        const auto* drive = dynamic_cast<const LogicalDrive*>(&other);
        return other.type == kDrive && drive && drive->letter == letter && drive->root == root;
    }

    Astring letter;
    Astring root;
};

}  // namespace kestrova_wizard
