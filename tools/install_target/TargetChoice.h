#pragma once

// Which candidate the target choice offers first, and whether a candidate has room.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "tools/install_target/LogicalDrive.h"

namespace kestrova_wizard {

// The candidate to preselect among all drives (or all device volumes); none for an empty list.
// Without a required size (0) the one with the most free space, the later one on a tie. With
// one, the last drive (but the first device volume) that has that much free; when none has,
// the first candidate.
std::optional<size_t> ChooseDefaultTarget(const std::vector<LogicalDrive>& drives,
                                          uint64_t required);
// The rule over plain free-byte counts; `devices` picks the first rather than the last.
std::optional<size_t> ChooseDefaultIndex(const std::vector<uint64_t>& freeBytes, bool devices,
                                         uint64_t required);

// A place whose file system reports no size at all (a FAT card through FUSE reports 0 blocks)
// has unknown room, not none.
template <typename Storage>
bool RoomUnknown(const Storage& candidate) {
    return candidate.totalBytes == 0;
}

// Both the free and the total bytes are at least `required`, or the room is unknown: the copy
// itself then tells a full card.
template <typename Storage>
bool HasRoomFor(const Storage& candidate, uint64_t required) {
    return RoomUnknown(candidate) ||
           (candidate.freeBytes >= required && candidate.totalBytes >= required);
}

}  // namespace kestrova_wizard
