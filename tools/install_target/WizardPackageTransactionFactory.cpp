#include "tools/install_target/WizardPackageTransactionFactory.h"

#include <new>

#include "common/debug/Log.h"
#include "quorvalib/files/FileSystem.h"
#include "quorvalib/platform/ProgramFile.h"
#include "tools/install_target/TargetPaths.h"
#include "updaterlib/PackageTask.h"

TOV_DEFINE_LOG_CHANNEL(WizardPackageTransactionFactory);

namespace kestrova_wizard {

WizardPackageTransactionFactory::WizardPackageTransactionFactory(Astring workDir,
                                                                 uint32_t retryBaseDelayMs)
    : PackageTransactionFactory(retryBaseDelayMs),
      workDir_(std::move(workDir)),
      programFolder_(quorvalib::platform::ProgramDirectory()) {}

WizardPackageTransactionFactory::~WizardPackageTransactionFactory() = default;

bool WizardPackageTransactionFactory::PrepareTarget() { return true; }
bool WizardPackageTransactionFactory::CopyDBtoTmp() { return true; }
bool WizardPackageTransactionFactory::CopyDBBack() { return true; }

std::unique_ptr<updaterlib::PackageTask> WizardPackageTransactionFactory::_CreatePackageTask(
    updaterlib::PackageTransaction& transaction, const updaterlib::Package& package) {
    try {
        return std::make_unique<updaterlib::PackageTask>(transaction, package);
    } catch (const std::bad_alloc&) {
        TOV_LOG_ERROR(WizardPackageTransactionFactory,
                      "Failed to allocate memory for PackageTask.");
        return nullptr;
    }
}

Astring WizardPackageTransactionFactory::WorkingCopy() const {
    Astring path = workDir_;
    path.AppendPath(kPackageDatabaseName);
    return path;
}

Astring WizardPackageTransactionFactory::ExtraFile() const {
    if (programFolder_.empty()) return {};
    Astring path = programFolder_;
    path.AppendPath(kPackageDatName);
    return quorvalib::files::FileExists(path) && !quorvalib::files::IsDirectory(path) ? path
                                                                                     : Astring();
}

}  // namespace kestrova_wizard
