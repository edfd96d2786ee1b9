#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "quorvalib/files/Astring.h"
#include "updaterlib/PackageCommitter.h"

namespace kestrova_wizard {

class InstallTarget;

// A package's landing on an install target, given by the transaction factory to the package
// tasks of a target that lands packages atomically. An installed version in `held` is held on
// this computer while its successor lands (HeldCopies.h): read back and removed just before
// the successor's files are staged, its copy dropped right after the commit, so one package's
// old version at a time waits on this computer. The commit itself is CommitPackage
// (PackageCommit.h).
class TargetCommitter : public updaterlib::PackageCommitter {
public:
    // `workDir`: the working folder, with the database's working copy and the downloads.
    TargetCommitter(std::shared_ptr<InstallTarget> target, Astring workDir,
                    std::set<int32_t> held = {});

    bool PreparesLanding(const updaterlib::CommitPlan& plan) const override;
    updaterlib::TaskError PrepareLanding(const updaterlib::CommitPlan& plan,
                                         updaterlib::PackageDatabase& database,
                                         std::string& reason) override;
    updaterlib::TaskError Commit(const updaterlib::CommitPlan& plan,
                                 updaterlib::PackageDatabase& database) override;

private:
    // The versions `plan` takes away that are held while it lands.
    std::vector<int32_t> HeldIn(const updaterlib::CommitPlan& plan) const;

    const std::shared_ptr<InstallTarget> target_;
    const Astring workDir_;
    const std::set<int32_t> held_;
};

}  // namespace kestrova_wizard
