#include "tools/install_target/RapiPackageFileTask.h"

#include <cerrno>

#include "common/debug/Log.h"
#include "tools/device_link/RapiConnector.h"
#include "tools/install_target/DeviceTarget.h"
#include "tools/install_target/TargetTempNames.h"

TOV_DEFINE_LOG_CHANNEL(RapiPackageFileTask);

namespace kestrova_wizard {

using updaterlib::TaskError;

namespace {

constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;

}  // namespace

RapiPackageFileTask::RapiPackageFileTask(updaterlib::PackageTask& task,
                                         updaterlib::PackageFile file, Astring workDir,
                                         Astring installDir,
                                         std::shared_ptr<RapiConnector> connector, bool atomic)
    : WizardPackageFileTask(task, std::move(file), std::move(workDir)),
      installDir_(std::move(installDir)),
      connector_(std::move(connector)),
      atomic_(atomic) {}

RapiPackageFileTask::~RapiPackageFileTask() = default;

uint32_t RapiPackageFileTask::DeviceError() const {
    if (!connector_ || !connector_->Api().CeGetLastError) return EIO;
    const uint32_t error = connector_->Api().CeGetLastError();
    return error != 0 ? error : EIO;
}

bool RapiPackageFileTask::LandsAtomically() const {
    return atomic_ && connector_ && connector_->CanMoveFiles();
}

std::unique_ptr<TargetFiles> RapiPackageFileTask::OpenTargetFiles() {
    if (!connector_ || !connector_->IsConnected()) {
        errno = ENOTCONN;
        return nullptr;
    }
    return std::make_unique<DeviceFiles>(connector_, installDir_);
}

TaskError RapiPackageFileTask::StageOnTarget(const JobContext& context) {
    const DeviceFiles device(connector_, installDir_);
    const std::u16string staged =
        device.DevicePath(StagedName(RelativePath(context.file), context.file.pkgid));
    const int result = connector_ ? connector_->CopyToDevice(DownloadedFile(), staged,
                                                             &OnCopyProgress,
                                                             reinterpret_cast<uintptr_t>(this))
                                  : RapiConnector::kNotConnected;
    if (result == RapiConnector::kDone) return {};
    const uint32_t error = DeviceError();
    TOV_LOG_ERROR(RapiPackageFileTask, "Could not copy file %s to the device as %s (%d)",
                  DownloadedFile(), Astring(staged), result);
    connector_->DeleteFile(staged);
    return TaskError::Make(TaskError::kSystem, error);
}

TaskError RapiPackageFileTask::CopyToTarget() {
    const Astring target = TargetFileToInstall(installDir_);
    const int result =
        connector_ ? connector_->CopyToDevice(LocalFile(), target.WideString(),
                                              &OnCopyProgress,
                                              reinterpret_cast<uintptr_t>(this))
                   : RapiConnector::kNotConnected;
    if (result == RapiConnector::kDone) return {};
    const uint32_t error = DeviceError();
    TOV_LOG_ERROR(RapiPackageFileTask, "Could not copy file %s to the device as %s (%d)",
                  LocalFile(), target, result);
    return TaskError::Make(TaskError::kSystem, error);
}

TaskError RapiPackageFileTask::RemoveFromTarget(const JobContext& context) {
    if (!connector_ || !connector_->IsConnected()) {
        return TaskError::Make(TaskError::kSystem, DeviceError());
    }
    if (LandsAtomically()) {
        // Leaves its name now; deleted once the device's database no longer records it.
        DeviceFiles device(connector_, installDir_);
        const std::string relative = RelativePath(context.file);
        if (!device.FileExists(relative)) return {};
        const std::string aside = SetAsideName(relative, context.file.pkgid);
        device.RemoveFile(aside);
        if (device.MoveAside(relative, aside)) return {};
        const uint32_t error = DeviceError();
        TOV_LOG_ERROR(RapiPackageFileTask, "Could not set aside %s on the device (%u)", relative,
                      error);
        return TaskError::Make(TaskError::kSystem, error);
    }
    const Astring target = TargetFileToRemove(installDir_);
    if (connector_->DeleteFile(target.WideString())) return {};
    const uint32_t error = DeviceError();
    if (error == kFileNotFound || error == kPathNotFound) return {};  // already gone
    TOV_LOG_ERROR(RapiPackageFileTask, "Could not delete file %s from the device (%u)", target,
                  error);
    return TaskError::Make(TaskError::kSystem, error);
}

}  // namespace kestrova_wizard
