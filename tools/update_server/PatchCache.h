#pragma once

// The patches of a repository, made once and kept in a folder:
//
//   <folder>/<new md5>/<old md5>.tovpatch   the patch from the old file to the new one
//   <folder>/<new md5>/<old md5>.info       "<size> <md5>" of the patch, or "large" when it was
//                                           not smaller than half the file (not listed)
//
// Names are digests, so a patch never changes once written and one folder serves any number
// of repositories. The info file is written last: a pair without it is still to be made.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/update_server/Catalogue.h"
#include "tools/update_server/PatchMaker.h"

namespace update_server {

struct PatchSettings {
    int previousVersions = 2;  // patches from this many older versions of each package
    int level = PatchOptions::kDefaultLevel;
};

// One pair still to be made.
struct PatchJob {
    std::string oldPath;
    std::string newPath;
    std::string oldMd5;
    std::string newMd5;
    uint64_t newSize = 0;
};

class PatchCache {
public:
    // Patches are served below /files/ at this path: kUrlFolder + "/<new md5>/<old md5>.tovpatch".
    static constexpr const char* kUrlFolder = ".patches";

    PatchCache(std::string folder, PatchSettings settings);

    // Lists on each file of every package's newest version the patches already made, and
    // returns the pairs still to make. Call Catalogue::IndexFiles afterwards.
    std::vector<PatchJob> Attach(Catalogue& catalogue) const;
    // Makes one pair; false (logged) when it failed. `progress` as PatchOptions::progress.
    bool Make(const PatchJob& job, const std::function<void(uint64_t, uint64_t)>& progress,
              const std::atomic<bool>* cancel = nullptr) const;

    // Versions in their natural order: numbers compared as numbers ("1.10" after "1.9").
    static bool VersionLess(const std::string& a, const std::string& b);

private:
    std::string folder_;
    PatchSettings settings_;
};

}  // namespace update_server
