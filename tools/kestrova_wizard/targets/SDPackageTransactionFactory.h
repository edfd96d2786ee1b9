#pragma once

#include "tools/kestrova_wizard/targets/WizardPackageTransactionFactory.h"

namespace kestrova_wizard {

// Installs onto the selected drive (a card in a reader). Nothing needs preparing; the
// database goes in and out by local copies, and back through a temporary file and a rename,
// so a card pulled mid-copy keeps its old database.
class SDPackageTransactionFactory : public WizardPackageTransactionFactory {
public:
    explicit SDPackageTransactionFactory(
        Astring workDir,
        uint32_t retryBaseDelayMs = updaterlib::PackageTransaction::kRetryBaseDelayMs);
    ~SDPackageTransactionFactory() override;

    // The target's "packages" into the working folder (an old working copy deleted first).
    bool CopyDBtoTmp() override;
    // "package.dat" (when beside the program), then the working copy, to the target.
    bool CopyDBBack() override;
    updaterlib::OutcomeTarget Target() const override { return updaterlib::OutcomeTarget::kCard; }

protected:
    std::unique_ptr<updaterlib::PackageFileTask> _CreatePackageFileTask(
        updaterlib::PackageTask& task, const updaterlib::PackageFile& file) override;
};

}  // namespace kestrova_wizard
