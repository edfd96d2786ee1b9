#pragma once

#include <memory>

#include "quorvalib/files/Astring.h"
#include "updaterlib/PackageCommitter.h"

namespace kestrova_wizard {

class InstallTarget;

// A package's commit on an install target (CommitPackage, PackageCommit.h), given by the
// transaction factory to the package tasks of a target that lands packages atomically.
class TargetCommitter : public updaterlib::PackageCommitter {
public:
    // `workDir`: the working folder, with the database's working copy and the downloads.
    TargetCommitter(std::shared_ptr<InstallTarget> target, Astring workDir);

    updaterlib::TaskError Commit(const updaterlib::CommitPlan& plan,
                                 updaterlib::PackageDatabase& database) override;

private:
    const std::shared_ptr<InstallTarget> target_;
    const Astring workDir_;
};

}  // namespace kestrova_wizard
