#pragma once

// A transaction factory for one of the wizard's targets. The install flow, in this order:
//
//   auto factory = std::make_shared<SDPackageTransactionFactory>(WorkingFolder(), drive);
//   if (!factory->PrepareTarget()) return;   // connect (device); ends the flow when false
//   factory->CopyDBtoTmp();                  // the target's "packages" into the working folder
//   service->SetTransactionFactory(factory); // service on the working folder
//   ... prepare, then process ...
//   factory->CopyDBBack();                   // after the processing, also a failed one
//
// The copy back never overwrites a database on the target that could not be copied in: the
// target's record of what is installed survives a failed read.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "quorvalib/files/Astring.h"
#include "tools/install_target/InstallTarget.h"
#include "tools/install_target/TargetRecovery.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/PackageTransaction.h"
#include "updaterlib/PackageTransactionFactory.h"

namespace kestrova_wizard {

class WizardPackageTransactionFactory : public updaterlib::PackageTransactionFactory {
public:
    // How CopyDBtoTmp ended; the copy back follows it.
    enum class CopyIn {
        kNotTried,       // nothing is copied back
        kCopied,         // the working copy is the target's database
        kTargetHasNone,  // a new database goes back to the target
        kFailed,         // the target has a database that could not be read: nothing goes back
    };

    // `workDir`: the working folder, where the database's working copy and the downloads are.
    explicit WizardPackageTransactionFactory(
        Astring workDir,
        uint32_t retryBaseDelayMs = updaterlib::PackageTransaction::kRetryBaseDelayMs);
    ~WizardPackageTransactionFactory() override;

    // Each answers true here.
    virtual bool PrepareTarget();
    virtual bool CopyDBtoTmp();
    virtual bool CopyDBBack();

    CopyIn DatabaseCopyIn() const { return copyIn_; }
    // The folder "package.dat" is copied from: the program's folder unless set.
    void SetProgramFolder(Astring folder) { programFolder_ = std::move(folder); }
    const Astring& ProgramFolder() const { return programFolder_; }
    const Astring& WorkDir() const { return workDir_; }
    // Where the packages land; every file task of a transaction is handed this one.
    virtual std::shared_ptr<InstallTarget> LandingTarget() = 0;

    // Before the processing: the installed versions `packageIds` are held on this computer
    // (HeldCopies.h) while their new versions land, one package at a time (TargetCommitter.h).
    // A package whose old version cannot be held fails with the reason; what was held is put
    // back by SettleHeld. The downloads leave the working folder room for `largestBytes`, the
    // largest of them.
    void HoldWhileLanding(const std::vector<int32_t>& packageIds, uint64_t largestBytes);
    uint64_t RoomKeptForLanding() const override;
    // After the processing (and at every recovery): held versions still recorded in the
    // working copy are put back, every held copy dropped. False when a copy stays.
    bool SettleHeld();
    bool SettleHeld(const InstalledFiles& installed);

protected:
    // The package's landing on LandingTarget (TargetCommitter.h).
    std::shared_ptr<updaterlib::PackageCommitter> _Committer() override;
    // Every target's packages are plain package tasks; only the file tasks differ.
    std::unique_ptr<updaterlib::PackageTask> _CreatePackageTask(
        updaterlib::PackageTransaction& transaction, const updaterlib::Package& package) override;
    // The database's working copy in the working folder.
    Astring WorkingCopy() const;
    // Deletes the working copy and any journal a killed run left beside it: a journal of the
    // old copy rolled back onto the target's database would damage it. False when one stays.
    bool DropWorkingCopy() const;
    void SetDatabaseCopyIn(CopyIn copyIn) { copyIn_ = copyIn; }
    // The copy back may write the target's database.
    bool MayCopyBack() const {
        return copyIn_ == CopyIn::kCopied || copyIn_ == CopyIn::kTargetHasNone;
    }
    // "package.dat" beside the program; empty when there is none.
    Astring ExtraFile() const;

private:
    const Astring workDir_;
    CopyIn copyIn_ = CopyIn::kNotTried;
    Astring programFolder_;
    mutable std::mutex heldLock_;  // set on the caller's thread, read on the service's
    std::set<int32_t> held_;
    uint64_t heldRoom_ = 0;
};

}  // namespace kestrova_wizard
