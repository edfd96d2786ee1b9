/*
 * Installs and removes one package file on a device reached through a shared connector.
 * InstallImpl lets the base class prepare the downloaded file locally, then copies it to the
 * device path built from the installation folder, reporting progress through OnCopyProgress with
 * this task as the cookie, and finally tells FinishLocalFile whether the copy worked. RemoveImpl
 * deletes only the local download for a package that was never installed, and otherwise deletes
 * the device file, counting a missing file or path as already removed. DeviceError turns the
 * device's last error into the error code that every device failure reports.
 */
#include "tools/kestrova_wizard/targets/RapiPackageFileTask.h"

#include <cerrno>

#include "common/debug/Log.h"
#include "quorvalib/files/FileSystem.h"
#include "tools/kestrova_wizard/device/RapiConnector.h"
#include "updaterlib/Package.h"

TOV_DEFINE_LOG_CHANNEL(RapiPackageFileTask);

namespace kestrova_wizard {

using updaterlib::TaskError;

namespace {

// The two device error codes that RemoveImpl counts as the file already being gone, not as a
// failure.
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;

}  // namespace

// The connector is shared and may be null; every method checks it before use.
RapiPackageFileTask::RapiPackageFileTask(updaterlib::PackageTask& task,
                                         updaterlib::PackageFile file, Astring workDir,
                                         Astring installDir,
                                         std::shared_ptr<RapiConnector> connector)
    : WizardPackageFileTask(task, std::move(file), std::move(workDir)),
      installDir_(std::move(installDir)),
      connector_(std::move(connector)) {}

RapiPackageFileTask::~RapiPackageFileTask() = default;

// Returns the device's last error, or EIO when there is no connector, no last-error function, or
// the device reports 0, so a failure is never reported as error 0. Example: a copy fails and
// CeGetLastError returns 0, so the task reports EIO.
uint32_t RapiPackageFileTask::DeviceError() const {
    if (!connector_ || !connector_->Api().CeGetLastError) return EIO;
    const uint32_t error = connector_->Api().CeGetLastError();
    return error != 0 ? error : EIO;
}

// Each outcome of PrepareLocalFile becomes a result, and only kReady goes on to the copy.
// kAlreadyInstalled is a success with nothing copied.
TaskError RapiPackageFileTask::InstallImpl(const JobContext& context) {
    switch (PrepareLocalFile(context)) {
    case Preparation::kReady:
        break;
    case Preparation::kAlreadyInstalled:
        return {};
    case Preparation::kNotPrepared:
        TOV_LOG_ERROR(RapiPackageFileTask,
                      "Database state is not consistent, package intended to be installed "
                      "constains files not prepared for installation!");
        return Inconsistent();
    case Preparation::kNoDownloadedFile:
        TOV_LOG_ERROR(RapiPackageFileTask, "Trying to install non-existent file %s",
                      DownloadedFile());
        return Inconsistent();
    case Preparation::kLocalNotDeleted:
        return SystemError(errno);
    case Preparation::kNotMoved: {
        // errno is saved before logging, because the log call may change it.
        const int error = errno;
        TOV_LOG_ERROR(RapiPackageFileTask, "Could not move file from %s to %s", DownloadedFile(),
                      LocalFile());
        return SystemError(error);
    }
    }
    const Astring target = TargetFileToInstall(installDir_);
    // Without a connector the result is kNotConnected, so the normal failure path below still
    // runs. The task pointer travels as an integer cookie for the progress callback.
    const int result =
        connector_ ? connector_->CopyToDevice(LocalFile(), target.WideString(),
                                              &OnCopyProgress,
                                              reinterpret_cast<uintptr_t>(this))
                   : RapiConnector::kNotConnected;
    // The error is read before FinishLocalFile runs, so the code reported is the one left by the
    // copy.
    const uint32_t error = result == RapiConnector::kDone ? 0 : DeviceError();
    // The local file is finished on both paths, and told whether the copy succeeded.
    FinishLocalFile(result == RapiConnector::kDone);
    if (result != RapiConnector::kDone) {
        TOV_LOG_ERROR(RapiPackageFileTask, "Could not copy file %s to the device as %s (%d)",
                      LocalFile(), target, result);
        // The task error carries the device's error code; the connector's own result only goes to
        // the log.
        return TaskError::Make(TaskError::kSystem, error);
    }
    return {};
}

TaskError RapiPackageFileTask::RemoveImpl(const JobContext& context) {
    // A package that was only downloaded has nothing of its own on the device; a file of that
    // name there belongs to the installed version.
    if (context.packageStatus == updaterlib::kStatusPreparing ||
        context.packageStatus == updaterlib::kStatusPrepared) {
        // Only the local download is removed, and a download that is already absent counts as
        // success.
        const Astring downloaded = DownloadedFile();
        if (quorvalib::files::FileExists(downloaded) &&
            !quorvalib::files::DeleteFile(downloaded)) {
            return SystemError(errno);
        }
        return {};
    }
    // With no connection the error still comes from DeviceError, which gives EIO when there is no
    // connector.
    if (!connector_ || !connector_->IsConnected()) {
        return TaskError::Make(TaskError::kSystem, DeviceError());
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
