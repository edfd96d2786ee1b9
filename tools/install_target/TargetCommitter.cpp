/*
 * Lands one package on an install target for updaterlib, holding the old versions listed at
 * construction on this computer while their successors land. HeldIn picks the held ids among the
 * versions a plan removes. PrepareLanding reads those packages from the database and holds each
 * one through HeldCopies. Commit runs CommitPackage and then drops the held copies. Both steps
 * build their own HeldCopies from the working folder and the target, so the copies on disk are
 * what carries over between them.
 */
#include "tools/install_target/TargetCommitter.h"

#include "common/debug/Log.h"
#include "tools/install_target/HeldCopies.h"
#include "tools/install_target/InstallTarget.h"
#include "tools/install_target/PackageCommit.h"
#include "updaterlib/PackageRecords.h"

TOV_DEFINE_LOG_CHANNEL(TargetCommitter);

namespace kestrova_wizard {

using updaterlib::TaskError;

TargetCommitter::TargetCommitter(std::shared_ptr<InstallTarget> target, Astring workDir,
                                 std::set<int32_t> held)
    : target_(std::move(target)), workDir_(std::move(workDir)), held_(std::move(held)) {}

std::vector<int32_t> TargetCommitter::HeldIn(const updaterlib::CommitPlan& plan) const {
    std::vector<int32_t> ids;
    // A plan that installs nothing holds nothing, even for ids that are in held_.
    if (!plan.installed) return ids;  // a plain removal needs no room
    for (const updaterlib::Package& older : plan.removed) {
        if (held_.count(older.id) != 0) ids.push_back(older.id);
    }
    return ids;
}

bool TargetCommitter::PreparesLanding(const updaterlib::CommitPlan& plan) const {
    return !HeldIn(plan).empty();
}

TaskError TargetCommitter::PrepareLanding(const updaterlib::CommitPlan& plan,
                                          updaterlib::PackageDatabase& database,
                                          std::string& reason) {
    const std::vector<int32_t> ids = HeldIn(plan);
    if (ids.empty()) return {};
    std::vector<updaterlib::InstalledPackage> packages;
    // Only the held ids are read; a failure fills reason and reports a database error with code 0.
    if (!updaterlib::ReadInstalledPackages(database, packages, ids)) {
        reason = "the old version could not be held on this computer: the package database "
                 "cannot be read";
        return TaskError::Make(TaskError::kDatabase, 0);
    }
    HeldCopies held(workDir_.str(), *target_);
    for (const updaterlib::InstalledPackage& package : packages) {
        std::string why;
        // Stops at the first package that cannot be held, with its why appended to reason.
        if (!held.Hold(package, why)) {
            reason = "the old version could not be held on this computer: " + why;
            return TaskError::Make(TaskError::kIncomplete, TaskError::kCodeLanding);
        }
    }
    return {};
}

TaskError TargetCommitter::Commit(const updaterlib::CommitPlan& plan,
                                  updaterlib::PackageDatabase& database) {
    // The commit runs first; copies are dropped only once it has succeeded.
    const TaskError error = CommitPackage(*target_, plan, database, workDir_);
    if (error.IsError()) return error;  // a held version comes back when the processing ends
    const std::vector<int32_t> ids = HeldIn(plan);
    if (ids.empty()) return error;
    HeldCopies held(workDir_.str(), *target_);
    for (const int32_t id : ids) {
        // The new version is recorded: the old one's copy is of no use any more.
        if (!held.Drop(id)) {
            TOV_LOG_WARNING(TargetCommitter, "The held copy of package %d stays until the "
                            "processing ends.", id);
        }
    }
    return error;
}

}  // namespace kestrova_wizard
