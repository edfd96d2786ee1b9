#pragma once

// Makes a binary patch that rebuilds a new version of a file from an older one: zstd's
// reference-prefix mode with long-distance matching, one frame per segment of the new file
// (the format of updaterlib/PatchFormat.h), so files of any size are patched the same way.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "updaterlib/PatchFormat.h"

namespace update_server {

struct PatchOptions {
    // zstd level. On the map-like pair of bench/delta (64 MiB) level 3 made a patch of 1.01 %
    // of the file in 2.3 s, level 9 0.99 % in 9.6 s, level 15 0.99 % in 204 s: the reference
    // carries the gain, the level hardly matters beyond 3.
    static constexpr int kDefaultLevel = 3;
    int level = kDefaultLevel;
    // New bytes per segment and old bytes on either side of its place (small in tests only).
    uint64_t segmentTarget = updaterlib::patch::kSegmentTarget;
    uint64_t segmentMargin = updaterlib::patch::kSegmentMargin;
    // Making stops (kTooLarge) once the patch grows past this many bytes; 0: no limit.
    uint64_t sizeLimit = 0;
    // Called after each segment with the bytes of the new file done and its size.
    std::function<void(uint64_t done, uint64_t total)> progress;
    const std::atomic<bool>* cancel = nullptr;
};

enum class PatchResult { kMade, kTooLarge, kFailed };

struct MadePatch {
    uint64_t size = 0;
    std::string md5;  // 32 lower-case hexadecimal digits
};

class PatchMaker {
public:
    // Writes the patch from `oldPath` to `newPath` as `patchPath` (under a temporary name, then
    // renamed: a patch that exists is complete). kFailed carries the reason in `error`.
    static PatchResult Make(const std::string& oldPath, const std::string& newPath,
                            const std::string& patchPath, const PatchOptions& options,
                            MadePatch& made, std::string& error);
};

}  // namespace update_server
