#pragma once

#include <cstdint>

#include "quorvalib/files/Astring.h"

namespace kestrova_wizard {

// One removable drive of the computer: a mounted card or a folder named in TOV_EXTRA_DRIVES.
// A drive is its mount point: `letter` and `root` are both that absolute path ending in "/",
// and drives are told apart by the whole root, never by a first character.
struct LogicalDrive {
    static constexpr int kType = 1;

    int type = kType;
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;  // available to the calling user
    Astring letter;
    Astring root;

    bool IsSame(const LogicalDrive& other) const {
        return other.type == kType && other.letter == letter && other.root == root;
    }
};

}  // namespace kestrova_wizard
