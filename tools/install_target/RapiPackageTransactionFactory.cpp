#include "tools/install_target/RapiPackageTransactionFactory.h"

#include <new>

#include "common/debug/Log.h"
#include "quorvalib/files/FileSystem.h"
#include "tools/device_link/RapiConnector.h"
#include "tools/device_link/RemoteApi.h"
#include "tools/install_target/DeviceTarget.h"
#include "tools/install_target/DeviceTargets.h"
#include "tools/install_target/InstallFolders.h"
#include "tools/install_target/RapiPackageFileTask.h"
#include "tools/install_target/TargetPaths.h"
#include "tools/install_target/TargetRecovery.h"

TOV_DEFINE_LOG_CHANNEL(RapiPackageTransactionFactory);

namespace kestrova_wizard {

namespace files = quorvalib::files;

namespace {

constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;

}  // namespace

RapiPackageTransactionFactory::RapiPackageTransactionFactory(Astring workDir,
                                                             const MountPoint& volume,
                                                             uint32_t retryBaseDelayMs)
    : WizardPackageTransactionFactory(std::move(workDir), retryBaseDelayMs),
      installDir_(InstallDirOf(volume)) {}

RapiPackageTransactionFactory::~RapiPackageTransactionFactory() = default;

Astring RapiPackageTransactionFactory::TargetDatabase() const {
    Astring path = installDir_;
    path.AppendPath(kPackageDatabaseName);
    return path;
}

std::unique_ptr<updaterlib::PackageFileTask>
RapiPackageTransactionFactory::_CreatePackageFileTask(updaterlib::PackageTask& task,
                                                      const updaterlib::PackageFile& file) {
    try {
        LandingTarget();
        return std::make_unique<RapiPackageFileTask>(task, file, WorkDir(), device_, connector_,
                                                     installDir_, _LandsAtomically());
    } catch (const std::bad_alloc&) {
        TOV_LOG_ERROR(RapiPackageTransactionFactory,
                      "Failed to allocate memory for PackageFileTask.");
        return nullptr;
    }
}

std::shared_ptr<InstallTarget> RapiPackageTransactionFactory::LandingTarget() {
    // The working folder takes what is read back (an old version held while the device
    // cannot keep it beside the new one).
    if (!device_) device_ = std::make_shared<DeviceTarget>(connector_, installDir_, WorkDir());
    return device_;
}

bool RapiPackageTransactionFactory::PrepareTarget() {
    connector_ = std::make_shared<RapiConnector>();
    device_.reset();  // a new connection
    return ConnectWithPrompt(*connector_) && IsRemoteApiAvailable();
}

bool RapiPackageTransactionFactory::CopyDBtoTmp() {
    const Astring workingCopy = WorkingCopy();
    if (!DropWorkingCopy()) {
        TOV_LOG_ERROR(RapiPackageTransactionFactory, "Failed to remove old database file '%s'.",
                      workingCopy);
        // The working copy may be another target's database: it must never reach this one.
        SetDatabaseCopyIn(CopyIn::kFailed);
        return false;
    }
    const Astring target = TargetDatabase();
    if (connector_ && connector_->CopyFromDevice(target.WideString(), workingCopy)) {
        SetDatabaseCopyIn(CopyIn::kCopied);
        Recover();  // its failures are logged
        return true;
    }
    // Only a device that says the file is not there has no database; a lost connection
    // says nothing about it.
    uint32_t error = 0;
    const bool exists = connector_ && connector_->FileExists(target.WideString());
    if (!exists && connector_ && connector_->Api().CeGetLastError) {
        error = connector_->Api().CeGetLastError();
    }
    if (!exists && (error == kFileNotFound || error == kPathNotFound)) {
        SetDatabaseCopyIn(CopyIn::kTargetHasNone);
        files::DeleteFile(workingCopy);
        Recover();  // no record: every temporary file goes
        return false;
    }
    TOV_LOG_ERROR(RapiPackageTransactionFactory,
                  "Failed to copy the package database '%s' from the device; it will not be "
                  "written back.", target);
    files::DeleteFile(workingCopy);  // a partial copy is no database
    SetDatabaseCopyIn(CopyIn::kFailed);
    return false;
}

bool RapiPackageTransactionFactory::CopyDBBack() {
    if (!MayCopyBack()) {
        TOV_LOG_ERROR(RapiPackageTransactionFactory,
                      "Not copying the package database back: the device's database was not "
                      "read.");
        return false;
    }
    if (!connector_) return false;
    if (const Astring extra = ExtraFile(); !extra.empty()) {
        Astring copy = installDir_;
        copy.AppendPath(kPackageDatName);
        connector_->CopyToDevice(extra, copy.WideString());
    }
    if (!connector_->CanMoveFiles()) {
        return connector_->CopyToDevice(WorkingCopy(), TargetDatabase().WideString()) ==
               RapiConnector::kDone;
    }
    // Through a temporary name and a move: the device keeps its old database or the new one.
    if (!LandingTarget()->WriteWholeFile(WorkingCopy().str(), kPackageDatabaseName)) {
        TOV_LOG_ERROR(RapiPackageTransactionFactory,
                      "Failed to copy the package database back to '%s'.", TargetDatabase());
        return false;
    }
    Recover();
    return true;
}

bool RapiPackageTransactionFactory::_LandsAtomically() const {
    // Each commit writes the device's database: only one that was read.
    return MayCopyBack() && connector_ && connector_->CanMoveFiles();
}

bool RapiPackageTransactionFactory::Recover() {
    if (!connector_ || !connector_->CanMoveFiles() || !connector_->IsConnected()) return true;
    InstalledFiles installed;
    if (!ReadInstalledFiles(WorkingCopy().str(), installed)) {
        TOV_LOG_ERROR(RapiPackageTransactionFactory,
                      "Cannot read the package database '%s': the device's files are left as "
                      "they are.", WorkingCopy());
        return false;
    }
    const RecoveryCounts counts = RecoverTarget(*LandingTarget(), installed);
    if (counts.finished + counts.undone + counts.deleted > 0) {
        TOV_LOG_INFO(RapiPackageTransactionFactory,
                     "Recovered '%s': %d files put in place, %d put back, %d temporary files "
                     "deleted.", installDir_, counts.finished, counts.undone, counts.deleted);
    }
    // An old version held on this computer comes back when it is still the recorded one.
    const bool settled = SettleHeld(installed);
    return counts.failed == 0 && settled;
}

}  // namespace kestrova_wizard
