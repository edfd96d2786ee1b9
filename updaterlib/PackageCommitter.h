#pragma once

#include <optional>
#include <vector>

#include "updaterlib/Package.h"
#include "updaterlib/TaskError.h"

namespace updaterlib {

// What one package's landing on a target changes: the version put in place (none for a
// plain removal) and the versions it takes away.
struct CommitPlan {
    std::optional<Package> installed;
    std::vector<Package> removed;
};

class PackageDatabase;

// Puts a package whose files are staged in place on its target as one step. The transaction
// factory of a target that lands packages atomically gives one to every package task; the
// package task commits through it once all its files are staged or set aside.
class PackageCommitter {
public:
    virtual ~PackageCommitter() = default;
    // Runs on a job thread. `database`: the working copy the change is recorded in.
    virtual TaskError Commit(const CommitPlan& plan, PackageDatabase& database) = 0;
};

}  // namespace updaterlib
