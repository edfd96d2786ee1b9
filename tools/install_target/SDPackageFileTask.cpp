#include "tools/install_target/SDPackageFileTask.h"

#include <cerrno>
#include <set>
#include <utility>
#include <vector>

#include "common/debug/Log.h"
#include "quorvalib/files/FileSystem.h"
#include "tools/install_target/CardTarget.h"
#include "tools/install_target/TargetPaths.h"
#include "tools/install_target/TargetTempNames.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/TransactionHost.h"

TOV_DEFINE_LOG_CHANNEL(SDPackageFileTask);

namespace kestrova_wizard {

namespace files = quorvalib::files;
using updaterlib::Package;
using updaterlib::PackageFile;
using updaterlib::TaskError;

SDPackageFileTask::SDPackageFileTask(updaterlib::PackageTask& task, updaterlib::PackageFile file,
                                     Astring workDir, Astring installDir, bool atomic)
    : WizardPackageFileTask(task, std::move(file), std::move(workDir)),
      installDir_(OnThisMachine(std::move(installDir))),
      atomic_(atomic) {}

SDPackageFileTask::~SDPackageFileTask() = default;

TaskError SDPackageFileTask::TargetError(const char* what, const std::string& path,
                                         int error) const {
    if (error == ELOOP) {
        TOV_LOG_ERROR(SDPackageFileTask, "Could not %s '%s' on the card: a symbolic link is on "
                      "the way, and links are never followed out of '%s'.", what, path,
                      installDir_);
    } else {
        TOV_LOG_ERROR(SDPackageFileTask, "Could not %s '%s' on the card (%d).", what, path,
                      error);
    }
    return SystemError(error != 0 ? error : EIO);
}

TaskError SDPackageFileTask::CopyToTarget() {
    CardFolder card(installDir_.str(), true);
    const std::string relative = RelativePath(File());
    if (!card.Valid()) return TargetError("open", installDir_.str(), errno);
    if (card.IsLink(relative)) return TargetError("replace", relative, ELOOP);
    if (!card.WriteFrom(LocalFile().str(), relative, &OnCopyProgress,
                        reinterpret_cast<uintptr_t>(this))) {
        return TargetError("write", relative, errno);
    }
    return {};
}

TaskError SDPackageFileTask::StageOnTarget(const JobContext& context) {
    CardFolder card(installDir_.str(), true);
    const std::string relative = RelativePath(context.file);
    if (!card.Valid()) return TargetError("open", installDir_.str(), errno);
    if (card.IsLink(relative)) return TargetError("replace", relative, ELOOP);
    const std::string staged = StagedName(relative, context.file.pkgid);
    if (!card.WriteFrom(DownloadedFile().str(), staged, &OnCopyProgress,
                        reinterpret_cast<uintptr_t>(this))) {
        const int error = errno;
        card.Remove(staged);
        return TargetError("write", staged, error);
    }
    return {};
}

TaskError SDPackageFileTask::RemoveFromTarget(const JobContext& context) {
    CardFolder card(installDir_.str(), false);
    if (!card.Valid()) return errno == ENOENT ? TaskError{} : TargetError("open", installDir_.str(), errno);
    const std::string relative = RelativePath(context.file);
    if (!card.Exists(relative)) {
        if (errno == ELOOP) return TargetError("remove", relative, ELOOP);
        return {};  // already gone
    }
    if (!atomic_) {
        if (!card.Remove(relative)) return TargetError("delete", relative, errno);
        return {};
    }
    // Leaves its name now; deleted once the card's database no longer records it.
    if (!card.Rename(relative, SetAsideName(relative, context.file.pkgid))) {
        return TargetError("set aside", relative, errno);
    }
    return {};
}

std::unique_ptr<TargetFiles> SDPackageFileTask::OpenTargetFiles() {
    auto card = std::make_unique<CardFolder>(installDir_.str(), true);
    if (!card->Valid()) return nullptr;
    return card;
}

}  // namespace kestrova_wizard
