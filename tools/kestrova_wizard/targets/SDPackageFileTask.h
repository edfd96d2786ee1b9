#pragma once

#include "tools/kestrova_wizard/targets/WizardPackageFileTask.h"

namespace kestrova_wizard {

// A file on a drive of this machine (a card in a reader): a local copy in, a deletion out.
class SDPackageFileTask : public WizardPackageFileTask {
public:
    // `installDir` is the drive's installation folder, taken when the task is made.
    SDPackageFileTask(updaterlib::PackageTask& task, updaterlib::PackageFile file,
                      Astring workDir, Astring installDir);
    ~SDPackageFileTask() override;

protected:
    updaterlib::TaskError CopyToTarget() override;
    // A file that is already gone counts as removed.
    updaterlib::TaskError RemoveFromTarget() override;

private:
    const Astring installDir_;
};

}  // namespace kestrova_wizard
