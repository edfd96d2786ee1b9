/*
 * Writes and deletes one package file directly on the card through the shared CardTarget, which
 * never follows a symbolic link. Each failure is logged and returned as a system TaskError.
 * CopyToTarget and DeleteFromTarget both take the card-relative path, check for a link first, and
 * send every failure through TargetError.
 */
#include "tools/install_target/SDPackageFileTask.h"

#include <cerrno>
#include <utility>

#include "common/debug/Log.h"
#include "tools/install_target/CardTarget.h"

TOV_DEFINE_LOG_CHANNEL(SDPackageFileTask);

namespace kestrova_wizard {

using updaterlib::TaskError;

SDPackageFileTask::SDPackageFileTask(updaterlib::PackageTask& task, updaterlib::PackageFile file,
                                     Astring workDir, std::shared_ptr<CardTarget> card,
                                     bool atomic)
    : WizardPackageFileTask(task, std::move(file), std::move(workDir), card),
      card_(std::move(card)),
      atomic_(atomic) {}

SDPackageFileTask::~SDPackageFileTask() = default;

TaskError SDPackageFileTask::TargetError(const char* what, const std::string& path,
                                         int error) const {
    // ELOOP marks a symbolic link in the way, whether CardTarget set it or a caller below passed
    // it. It gets its own message naming the card root.
    if (error == ELOOP) {
        TOV_LOG_ERROR(SDPackageFileTask, "Could not %s '%s' on the card: a symbolic link is on "
                      "the way, and links are never followed out of '%s'.", what, path,
                      card_->Root());
    } else {
        TOV_LOG_ERROR(SDPackageFileTask, "Could not %s '%s' on the card (%d).", what, path,
                      error);
    }
    // A zero errno still yields a failure: EIO is used instead, so the result is never an empty
    // success value.
    return SystemError(error != 0 ? error : EIO);
}

TaskError SDPackageFileTask::CopyToTarget() {
    const std::string relative = RelativePath(File());
    // The link check comes before the write, so a link at the destination is refused with ELOOP
    // rather than written through.
    if (card_->IsLink(relative)) return TargetError("replace", relative, ELOOP);
    // The progress callback gets this task back as its integer context, so progress is credited to
    // this file task.
    if (!card_->WriteFrom(LocalFile().str(), relative, &OnCopyProgress,
                          reinterpret_cast<uintptr_t>(this))) {
        return TargetError("write", relative, errno);
    }
    return {};
}

TaskError SDPackageFileTask::DeleteFromTarget(const JobContext& context) {
    const std::string relative = RelativePath(context.file);
    if (!card_->Exists(relative)) {
        // Exists returning false with errno ELOOP means a link blocked the lookup. That is an
        // error, not a file that is absent.
        if (errno == ELOOP) return TargetError("remove", relative, ELOOP);
        return {};  // already gone, or no installation folder at all
    }
    if (!card_->Remove(relative)) return TargetError("delete", relative, errno);
    return {};
}

}  // namespace kestrova_wizard
