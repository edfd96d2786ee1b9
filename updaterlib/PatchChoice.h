#pragma once

// Which patch, if any, to download for a file instead of the whole file: one whose source is
// exactly the installed file (its digest as the package database recorded it) and that is
// smaller than the whole file. The smallest such patch wins.

#include <cstdint>
#include <vector>

#include "updaterlib/PackageFile.h"

namespace updaterlib {

// Null when no patch applies: then the whole file is downloaded. `wholeSize` 0: unknown.
const PackageFilePatch* ChoosePatch(const std::vector<PackageFilePatch>& patches,
                                    const std::vector<uint8_t>& installedMd5, uint64_t wholeSize);

}  // namespace updaterlib
