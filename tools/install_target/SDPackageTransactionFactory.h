#pragma once

#include <memory>
#include <mutex>

#include "tools/install_target/LogicalDrive.h"
#include "tools/install_target/WizardPackageTransactionFactory.h"

namespace kestrova_wizard {

class CardTarget;

// Installs onto the drive the user chose (a card in a reader). Nothing needs preparing; the
// database goes in and out by local copies, and back through a temporary file and a rename,
// so a card pulled mid-copy keeps its old database.
class SDPackageTransactionFactory : public WizardPackageTransactionFactory {
public:
    SDPackageTransactionFactory(
        Astring workDir, LogicalDrive drive,
        uint32_t retryBaseDelayMs = updaterlib::PackageTransaction::kRetryBaseDelayMs);
    ~SDPackageTransactionFactory() override;

    // The target's "packages" into the working folder (an old working copy deleted first);
    // then the card's files are brought into agreement with it (TargetRecovery.h).
    bool CopyDBtoTmp() override;
    // "package.dat" (when beside the program), then the working copy, to the target, each
    // through a temporary name and a rename; then the recovery, which deletes the temporary
    // files a failed or cancelled installation left.
    bool CopyDBBack() override;
    // The recovery against the working copy (which is then the card's database); false when
    // the working copy cannot be read or a step failed.
    bool Recover();
    updaterlib::OutcomeTarget Target() const override { return updaterlib::OutcomeTarget::kCard; }
    // The drive's installation folder, read once per flow (CopyDBtoTmp starts one).
    std::shared_ptr<InstallTarget> LandingTarget() override;
    std::shared_ptr<CardTarget> Card();

    // The wizard clears a layout an older version of the application left on the card, after
    // each synchronization (on the updater service's thread).
    void SetClearsOldLayout(bool clears) { clearsOldLayout_ = clears; }
    bool TidiesAfterSynchronization() const override { return clearsOldLayout_; }
    void TidyAfterSynchronization() override;

protected:
    // Only onto a card whose database was read: each commit writes it.
    bool _LandsAtomically() const override { return MayCopyBack(); }
    std::unique_ptr<updaterlib::PackageFileTask> _CreatePackageFileTask(
        updaterlib::PackageTask& task, const updaterlib::PackageFile& file) override;

private:
    // The installation folder as this machine names it, and its database.
    Astring CardRoot() const;
    Astring TargetDatabase() const;

    const LogicalDrive drive_;
    std::mutex cardLock_;
    std::shared_ptr<CardTarget> card_;  // under the lock
    bool clearsOldLayout_ = false;
};

}  // namespace kestrova_wizard
