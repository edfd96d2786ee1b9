#include "tools/kestrova_wizard/targets/SDPackageFileTask.h"

#include <cerrno>

#include "common/debug/Log.h"
#include "quorvalib/files/FileSystem.h"
#include "tools/kestrova_wizard/targets/CopyLocalFile.h"
#include "tools/kestrova_wizard/targets/TargetPaths.h"
#include "updaterlib/Package.h"

TOV_DEFINE_LOG_CHANNEL(SDPackageFileTask);

namespace kestrova_wizard {

using updaterlib::TaskError;

SDPackageFileTask::SDPackageFileTask(updaterlib::PackageTask& task, updaterlib::PackageFile file,
                                     Astring workDir, Astring installDir)
    : WizardPackageFileTask(task, std::move(file), std::move(workDir)),
      installDir_(std::move(installDir)) {}

SDPackageFileTask::~SDPackageFileTask() = default;

TaskError SDPackageFileTask::InstallImpl(const JobContext& context) {
    switch (PrepareLocalFile(context)) {
    case Preparation::kReady:
        break;
    case Preparation::kAlreadyInstalled:
        return {};
    case Preparation::kNotPrepared:
        TOV_LOG_ERROR(SDPackageFileTask,
                      "Database state is not consistent, package intended to be installed "
                      "constains files not prepared for installation!");
        return Inconsistent();
    case Preparation::kNoDownloadedFile:
        TOV_LOG_ERROR(SDPackageFileTask, "Trying to install non-existent file %s",
                      DownloadedFile());
        return Inconsistent();
    case Preparation::kLocalNotDeleted:
        return SystemError(errno);
    case Preparation::kNotMoved: {
        const int error = errno;
        TOV_LOG_ERROR(SDPackageFileTask, "Could not move file from %s to %s", DownloadedFile(),
                      LocalFile());
        return SystemError(error);
    }
    }
    errno = 0;
    const bool copied =
        CopyLocalFile(LocalFile(), TargetFileToInstall(installDir_), &OnCopyProgress,
                      reinterpret_cast<uintptr_t>(this));
    const int error = errno != 0 ? errno : EIO;
    FinishLocalFile(copied);
    if (!copied) {
        TOV_LOG_ERROR(SDPackageFileTask, "Could not copy file %s to %s", LocalFile(),
                      TargetFileToInstall(installDir_));
        return SystemError(error);
    }
    return {};
}

TaskError SDPackageFileTask::RemoveImpl(const JobContext& context) {
    // A package that was only downloaded has nothing of its own on the drive; a file of that
    // name there belongs to the installed version.
    if (context.packageStatus == updaterlib::kStatusPreparing ||
        context.packageStatus == updaterlib::kStatusPrepared) {
        const Astring downloaded = DownloadedFile();
        if (quorvalib::files::FileExists(downloaded) &&
            !quorvalib::files::DeleteFile(downloaded)) {
            return SystemError(errno);
        }
        return {};
    }
    const Astring path = OnThisMachine(TargetFileToRemove(installDir_));
    if (quorvalib::files::DeleteFile(path) || errno == ENOENT || errno == ENOTDIR) return {};
    return SystemError(errno);
}

}  // namespace kestrova_wizard
