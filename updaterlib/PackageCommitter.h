#pragma once

#include <optional>
#include <vector>

#include "updaterlib/Package.h"

namespace updaterlib {

// What one package's landing on a target changes: the version put in place (none for a
// plain removal) and the versions it takes away.
struct CommitPlan {
    std::optional<Package> installed;
    std::vector<Package> removed;
};

}  // namespace updaterlib
