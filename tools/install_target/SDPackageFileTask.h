#pragma once

#include <memory>

#include "tools/install_target/WizardPackageFileTask.h"

namespace kestrova_wizard {

class CardTarget;

// A file on a drive of this machine (a card in a reader). Each package lands as one step:
//   1. the install stages every new file next to its final place ("<name>.<id>.tov-new~",
//      flushed); the removal of an installed package sets its files aside ("...tov-old~");
//   2. the commit sets aside the replaced versions' files the new one lacks, records the
//      change in the working copy of the database and writes that to the card through a
//      temporary name and a rename: the commit point;
//   3. then renames the staged files over their final names (a file both versions have is
//      replaced, never missing) and deletes what was set aside.
// The recovery (TargetRecovery.h) finishes or undoes an interrupted step by the card's
// database. Everything on the card goes through CardTarget: no symbolic link is followed.
class SDPackageFileTask : public WizardPackageFileTask {
public:
    // `card`: the drive's installation folder, shared by the transaction's tasks. Without
    // `atomic` (the card's database was not read, so it must not be written) files are
    // copied to their places directly and deleted at once.
    SDPackageFileTask(updaterlib::PackageTask& task, updaterlib::PackageFile file,
                      Astring workDir, std::shared_ptr<CardTarget> card, bool atomic = true);
    ~SDPackageFileTask() override;

    bool LandsAtomically() const override { return atomic_; }

protected:
    // The direct copy and deletion, without `atomic`.
    updaterlib::TaskError CopyToTarget() override;
    updaterlib::TaskError DeleteFromTarget(const JobContext& context) override;
    updaterlib::TaskError TargetError(const char* what, const std::string& path,
                                      int error) const override;

private:
    const std::shared_ptr<CardTarget> card_;
    const bool atomic_;
};

}  // namespace kestrova_wizard
