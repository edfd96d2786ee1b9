/*
 * Copies one package file onto the connected device and deletes it from there, both through the
 * RapiConnector the task shares with its factory, under the installation folder given at
 * construction. Each failure becomes a system TaskError carrying the device's last error code, or
 * EIO when no usable code can be read. The file lands atomically only when the task was built with
 * the atomic flag and the connector can move files.
 */
#include "tools/install_target/RapiPackageFileTask.h"

#include <cerrno>

#include "common/debug/Log.h"
#include "tools/device_link/RapiConnector.h"
#include "tools/install_target/DeviceTarget.h"

TOV_DEFINE_LOG_CHANNEL(RapiPackageFileTask);

namespace kestrova_wizard {

using updaterlib::TaskError;

namespace {

// Device error codes that DeleteFromTarget takes to mean the file is already absent.
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;

}  // namespace

RapiPackageFileTask::RapiPackageFileTask(updaterlib::PackageTask& task,
                                         updaterlib::PackageFile file, Astring workDir,
                                         std::shared_ptr<DeviceTarget> device,
                                         std::shared_ptr<RapiConnector> connector,
                                         Astring installDir, bool atomic)
    : WizardPackageFileTask(task, std::move(file), std::move(workDir), std::move(device)),
      installDir_(std::move(installDir)),
      connector_(std::move(connector)),
      atomic_(atomic) {}

RapiPackageFileTask::~RapiPackageFileTask() = default;

uint32_t RapiPackageFileTask::DeviceError() const {
    // The CeGetLastError function pointer can be null in the loaded library, so it is checked
    // before it is called.
    if (!connector_ || !connector_->Api().CeGetLastError) return EIO;
    const uint32_t error = connector_->Api().CeGetLastError();
    // A zero code is replaced by EIO, so a failed call never reports error 0 as its cause.
    return error != 0 ? error : EIO;
}

bool RapiPackageFileTask::LandsAtomically() const {
    // The atomic flag, a connector and its ability to move files must all hold; if any is missing,
    // the file is copied directly.
    return atomic_ && connector_ && connector_->CanMoveFiles();
}

TaskError RapiPackageFileTask::CopyToTarget() {
    const Astring target = TargetFileToInstall(installDir_);
    // The task's own address is the callback's context, so OnCopyProgress can report to this task.
    const int result =
        connector_ ? connector_->CopyToDevice(LocalFile(), target.WideString(),
                                              &OnCopyProgress,
                                              reinterpret_cast<uintptr_t>(this))
                   : RapiConnector::kNotConnected;
    // Any other result, kNotConnected included, is logged and returned as a system error.
    if (result == RapiConnector::kDone) return {};
    const uint32_t error = DeviceError();
    TOV_LOG_ERROR(RapiPackageFileTask, "Could not copy file %s to the device as %s (%d)",
                  LocalFile(), target, result);
    return TaskError::Make(TaskError::kSystem, error);
}

TaskError RapiPackageFileTask::DeleteFromTarget(const JobContext&) {
    // Without a live connection the deletion fails at once, before any error code could be read as
    // the file being gone.
    if (!connector_ || !connector_->IsConnected()) {
        return TaskError::Make(TaskError::kSystem, DeviceError());
    }
    const Astring target = TargetFileToRemove(installDir_);
    if (connector_->DeleteFile(target.WideString())) return {};
    const uint32_t error = DeviceError();
    // For example, uninstalling a package whose file was deleted from the card by hand still
    // succeeds.
    if (error == kFileNotFound || error == kPathNotFound) return {};  // already gone
    TOV_LOG_ERROR(RapiPackageFileTask, "Could not delete file %s from the device (%u)", target,
                  error);
    return TaskError::Make(TaskError::kSystem, error);
}

}  // namespace kestrova_wizard
