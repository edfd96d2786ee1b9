#pragma once

#include <optional>
#include <string>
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
// package task prepares its landing through it before its first file is staged, and commits
// through it once all its files are staged or set aside.
class PackageCommitter {
public:
    virtual ~PackageCommitter() = default;
    // Whether PrepareLanding has work for `plan` (service thread); without, none is started.
    virtual bool PreparesLanding(const CommitPlan& plan) const {
        (void)plan;
        return false;
    }
    // Runs on a job thread before the first file of `plan.installed` is staged: makes the room
    // the package needs (an old version held elsewhere while the target cannot hold both).
    // On failure `reason` says why in words naming what is wrong; nothing was removed then
    // that the recovery cannot put back.
    virtual TaskError PrepareLanding(const CommitPlan& plan, PackageDatabase& database,
                                     std::string& reason) {
        (void)plan;
        (void)database;
        (void)reason;
        return {};
    }
    // Runs on a job thread. `database`: the working copy the change is recorded in.
    virtual TaskError Commit(const CommitPlan& plan, PackageDatabase& database) = 0;
};

}  // namespace updaterlib
