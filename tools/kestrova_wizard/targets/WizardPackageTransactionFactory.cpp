/*
 * Supplies the default hooks of the wizard's transaction factories, which all succeed, and finds
 * the optional extra file beside the program.
 */
#include "tools/kestrova_wizard/targets/WizardPackageTransactionFactory.h"

#include "quorvalib/files/FileSystem.h"
#include "quorvalib/platform/ProgramFile.h"
#include "tools/kestrova_wizard/targets/TargetPaths.h"

namespace kestrova_wizard {

WizardPackageTransactionFactory::WizardPackageTransactionFactory(uint32_t retryBaseDelayMs)
    : PackageTransactionFactory(retryBaseDelayMs),
      programFolder_(quorvalib::platform::ProgramDirectory()) {}

WizardPackageTransactionFactory::~WizardPackageTransactionFactory() = default;

// All three hooks report success, so a factory that needs no preparation or database copy only
// overrides what it uses.
bool WizardPackageTransactionFactory::PrepareTarget() { return true; }
bool WizardPackageTransactionFactory::CopyDBtoTmp() { return true; }
bool WizardPackageTransactionFactory::CopyDBBack() { return true; }

// Returns an empty path when the program folder is unknown, the file is absent, or the name is a
// directory.
Astring WizardPackageTransactionFactory::ExtraFile() const {
    if (programFolder_.empty()) return {};
    Astring path = programFolder_;
    path.AppendPath(kPackageDatName);
    return quorvalib::files::FileExists(path) && !quorvalib::files::IsDirectory(path) ? path
                                                                                     : Astring();
}

}  // namespace kestrova_wizard
