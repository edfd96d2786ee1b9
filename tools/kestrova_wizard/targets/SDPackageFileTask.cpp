#include "tools/kestrova_wizard/targets/SDPackageFileTask.h"

#include <cerrno>

#include "common/debug/Log.h"
#include "quorvalib/files/FileSystem.h"
#include "tools/kestrova_wizard/targets/CopyLocalFile.h"
#include "tools/kestrova_wizard/targets/TargetPaths.h"

TOV_DEFINE_LOG_CHANNEL(SDPackageFileTask);

namespace kestrova_wizard {

using updaterlib::TaskError;

SDPackageFileTask::SDPackageFileTask(updaterlib::PackageTask& task, updaterlib::PackageFile file,
                                     Astring workDir, Astring installDir)
    : WizardPackageFileTask(task, std::move(file), std::move(workDir)),
      installDir_(std::move(installDir)) {}

SDPackageFileTask::~SDPackageFileTask() = default;

TaskError SDPackageFileTask::CopyToTarget() {
    errno = 0;
    const Astring target = TargetFileToInstall(installDir_);
    if (CopyLocalFile(LocalFile(), target, &OnCopyProgress, reinterpret_cast<uintptr_t>(this))) {
        return {};
    }
    const int error = errno != 0 ? errno : EIO;
    TOV_LOG_ERROR(SDPackageFileTask, "Could not copy file %s to %s", LocalFile(), target);
    return SystemError(error);
}

TaskError SDPackageFileTask::RemoveFromTarget() {
    const Astring path = OnThisMachine(TargetFileToRemove(installDir_));
    if (quorvalib::files::DeleteFile(path) || errno == ENOENT || errno == ENOTDIR) return {};
    return SystemError(errno);
}

}  // namespace kestrova_wizard
