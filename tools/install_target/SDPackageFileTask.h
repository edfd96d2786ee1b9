#pragma once

#include "tools/install_target/WizardPackageFileTask.h"

namespace kestrova_wizard {

class CardFolder;

// A file on a drive of this machine (a card in a reader). Each package lands as one step:
//   1. the install stages every new file next to its final place ("<name>.<id>.tov-new~",
//      flushed); the removal of an installed package sets its files aside ("...tov-old~");
//   2. the commit sets aside the replaced versions' files the new one lacks, records the
//      change in the working copy of the database and writes that to the card through a
//      temporary name and a rename: the commit point;
//   3. then renames the staged files over their final names (a file both versions have is
//      replaced, never missing) and deletes what was set aside.
// The recovery (TargetRecovery.h) finishes or undoes an interrupted step by the card's
// database. Everything on the card goes through CardFolder: no symbolic link is followed.
class SDPackageFileTask : public WizardPackageFileTask {
public:
    // `installDir` is the drive's installation folder, taken when the task is made. Without
    // `atomic` (the card's database was not read, so it must not be written) files are
    // copied to their places directly and deleted at once.
    SDPackageFileTask(updaterlib::PackageTask& task, updaterlib::PackageFile file,
                      Astring workDir, Astring installDir, bool atomic = true);
    ~SDPackageFileTask() override;

    bool LandsAtomically() const override { return atomic_; }

protected:
    // The direct copy, without `atomic`.
    updaterlib::TaskError CopyToTarget() override;
    updaterlib::TaskError StageOnTarget(const JobContext& context) override;
    // Sets the file aside; a file that is already gone counts as removed.
    updaterlib::TaskError RemoveFromTarget(const JobContext& context) override;
    std::unique_ptr<TargetFiles> OpenTargetFiles() override;
    updaterlib::TaskError TargetError(const char* what, const std::string& path,
                                      int error) const override;

private:

    const Astring installDir_;  // as this machine names it
    const bool atomic_;
};

}  // namespace kestrova_wizard
