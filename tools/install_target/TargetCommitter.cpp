#include "tools/install_target/TargetCommitter.h"

#include "tools/install_target/InstallTarget.h"
#include "tools/install_target/PackageCommit.h"

namespace kestrova_wizard {

TargetCommitter::TargetCommitter(std::shared_ptr<InstallTarget> target, Astring workDir)
    : target_(std::move(target)), workDir_(std::move(workDir)) {}

updaterlib::TaskError TargetCommitter::Commit(const updaterlib::CommitPlan& plan,
                                              updaterlib::PackageDatabase& database) {
    return CommitPackage(*target_, plan, database, workDir_);
}

}  // namespace kestrova_wizard
