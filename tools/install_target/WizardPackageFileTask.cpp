/*
 * Installs or removes one package file on an install target, in one of two ways. When the target
 * lands packages atomically, installing writes the downloaded file beside its final name under
 * StagedName, and removing moves the installed file under SetAsideName; the final renames are left
 * to the commit or to the recovery. Otherwise the downloaded file is moved into the working
 * folder, copied to the target by CopyToTarget, and then deleted or moved back. Copy progress
 * comes back through OnCopyProgress, which hands chunk sizes to AddCopied; AddCopied sums them and
 * reports to the host at most once per interval.
 */
#include "tools/install_target/WizardPackageFileTask.h"

#include <cerrno>
#include <utility>

#include "common/debug/Log.h"
#include "quorvalib/files/FileSystem.h"
#include "quorvalib/platform/Tick.h"
#include "tools/install_target/PackageCommit.h"
#include "tools/install_target/TargetPaths.h"
#include "tools/install_target/TargetTempNames.h"
#include "updaterlib/Package.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/PackageTask.h"
#include "updaterlib/PatchSource.h"
#include "updaterlib/TransactionHost.h"

TOV_DEFINE_LOG_CHANNEL(WizardPackageFileTask);

namespace kestrova_wizard {

namespace files = quorvalib::files;
using quorvalib::platform::GetTickCount;
using updaterlib::PackageFile;
using updaterlib::PackageTask;
using updaterlib::TaskError;

// The separator makes LocalFile a plain join: workDir "/w", target_dir "maps" and file "a.map"
// give "/w/maps/a.map". lastReport_ starts now, so the first progress report waits a full
// interval.
WizardPackageFileTask::WizardPackageFileTask(PackageTask& task, PackageFile file,
                                             Astring workDir,
                                             std::shared_ptr<InstallTarget> target)
    : PackageFileTask(task, std::move(file)),
      workDir_(EndWithSeparator(std::move(workDir))),
      target_(std::move(target)),
      lastReport_(GetTickCount()) {}

WizardPackageFileTask::~WizardPackageFileTask() = default;

// With no target_dir the file sits directly in the working folder: "/w/a.map".
Astring WizardPackageFileTask::LocalFile() const {
    Astring path = workDir_ + File().target_dir;
    if (!File().target_dir.empty()) path += "/";
    return path + File().file_path;
}

// The download sits under the local name plus "~", and is moved to the local name only on the
// copying path.
Astring WizardPackageFileTask::DownloadedFile() const { return LocalFile() + "~"; }

Astring WizardPackageFileTask::TargetFileToInstall(const Astring& installDir) const {
    Astring path = installDir + File().target_dir;
    if (!File().target_dir.empty()) path += "\\";
    return path + File().file_path;
}

Astring WizardPackageFileTask::TargetFileToRemove(const Astring& installDir) const {
    return installDir + File().target_dir + "/" + File().file_path;
}

std::string WizardPackageFileTask::RelativePath(const PackageFile& file) {
    return RelativePathOf(file);
}

TaskError WizardPackageFileTask::StageOnTarget(const JobContext& context) {
    const std::string relative = RelativePath(context.file);
    // A link at the final path is refused with ELOOP before anything is written. For example,
    // "maps/cz.map" of package 7 is written as "maps/cz.map.7.tov-new~".
    if (!target_->Reachable()) return TargetError("reach", relative, ENOTCONN);
    if (target_->IsLink(relative)) return TargetError("replace", relative, ELOOP);
    const std::string staged = StagedName(relative, context.file.pkgid);
    if (!target_->WriteStaged(DownloadedFile().str(), staged, &OnCopyProgress,
                              reinterpret_cast<uintptr_t>(this))) {
        // errno is saved before RemoveFile, which may change it, so the write's error is the one
        // reported; the partial staged file is then removed.
        const int error = errno;
        target_->RemoveFile(staged);
        return TargetError("write", staged, error);
    }
    return {};
}

TaskError WizardPackageFileTask::SetAsideOnTarget(const JobContext& context) {
    const std::string relative = RelativePath(context.file);
    if (!target_->Reachable()) return TargetError("reach", relative, ENOTCONN);
    // Cleared so that an ELOOP seen after FileExists comes from that call and not from earlier
    // work; a missing file counts as already removed.
    errno = 0;
    if (!target_->FileExists(relative)) {
        if (errno == ELOOP) return TargetError("remove", relative, ELOOP);
        return {};  // already gone
    }
    const std::string aside = SetAsideName(relative, context.file.pkgid);
    // Whatever is left under the set-aside name is removed first, its result ignored, before the
    // installed file moves there.
    target_->RemoveFile(aside);
    if (!target_->MoveAside(relative, aside)) return TargetError("set aside", relative, errno);
    return {};
}

TaskError WizardPackageFileTask::TargetError(const char* what, const std::string& path,
                                             int error) const {
    TOV_LOG_ERROR(WizardPackageFileTask, "Could not %s '%s' on the target (%d).", what, path,
                  error);
    // An error of 0 becomes EIO, so a failure is never reported without a code.
    return SystemError(error != 0 ? error : EIO);
}

TaskError WizardPackageFileTask::InstallImpl(const JobContext& context) {
    // Checked before the file's mode, so such a file is refused even when it is already installed.
    if (HasTempNamePart(context.file.target_dir) || HasTempNamePart(context.file.file_path)) {
        // The recovery would take such a file for one of its own.
        TOV_LOG_ERROR(WizardPackageFileTask, "Refusing file %s: its name ends like a temporary "
                      "file of the installation.", RelativePath(context.file));
        return Inconsistent();
    }
    if (LandsAtomically()) {
        // Already installed means nothing to stage; any mode other than kFileChecked means no
        // verified download.
        if (context.file.mode == updaterlib::kFileInstalled) return {};
        if (context.file.mode != updaterlib::kFileChecked) {
            TOV_LOG_ERROR(WizardPackageFileTask,
                          "Database state is not consistent, package intended to be installed "
                          "constains files not prepared for installation!");
            return Inconsistent();
        }
        if (!files::FileExists(DownloadedFile())) {
            TOV_LOG_ERROR(WizardPackageFileTask, "Trying to install non-existent file %s",
                          DownloadedFile());
            return Inconsistent();
        }
        // The downloaded file stays in the working folder; only its staged copy goes to the
        // target.
        return StageOnTarget(context);
    }
    switch (PrepareLocalFile(context)) {
    case Preparation::kReady:
        break;
    case Preparation::kAlreadyInstalled:
        return {};
    case Preparation::kNotPrepared:
        TOV_LOG_ERROR(WizardPackageFileTask,
                      "Database state is not consistent, package intended to be installed "
                      "constains files not prepared for installation!");
        return Inconsistent();
    case Preparation::kNoDownloadedFile:
        TOV_LOG_ERROR(WizardPackageFileTask, "Trying to install non-existent file %s",
                      DownloadedFile());
        return Inconsistent();
    case Preparation::kLocalNotDeleted:
        return SystemError(errno);
    case Preparation::kNotMoved: {
        // Taken before logging, which may change errno.
        const int error = errno;
        TOV_LOG_ERROR(WizardPackageFileTask, "Could not move file from %s to %s",
                      DownloadedFile(), LocalFile());
        return SystemError(error);
    }
    }
    const TaskError copied = CopyToTarget();
    // FinishLocalFile keeps errno, so the copy's error survives the clean-up.
    FinishLocalFile(!copied.IsError());
    return copied;
}

TaskError WizardPackageFileTask::RemoveImpl(const JobContext& context) {
    // While the package is only preparing or prepared, nothing of it is on the target. Only its
    // downloaded file is removed, and a missing one is not an error.
    if (context.packageStatus == updaterlib::kStatusPreparing ||
        context.packageStatus == updaterlib::kStatusPrepared) {
        const Astring downloaded = DownloadedFile();
        if (files::FileExists(downloaded) && !files::DeleteFile(downloaded)) {
            return SystemError(errno);
        }
        return {};
    }
    // The same refusal as in InstallImpl, so no set-aside or deletion acts on a name the recovery
    // would claim.
    if (HasTempNamePart(context.file.target_dir) || HasTempNamePart(context.file.file_path)) {
        TOV_LOG_ERROR(WizardPackageFileTask, "Refusing file %s: its name ends like a temporary "
                      "file of the installation.", RelativePath(context.file));
        return Inconsistent();
    }
    return LandsAtomically() ? SetAsideOnTarget(context) : DeleteFromTarget(context);
}

std::unique_ptr<updaterlib::PatchSource> WizardPackageFileTask::OpenInstalledFile(
    const JobContext& context, const std::string& spool, const std::atomic<bool>& cancel) {
    const std::string relative = RelativePath(context.file);
    // Stays kUnreadable when the target is unreachable, and that value is what the warning logs.
    InstallTarget::ReadEnd end = InstallTarget::ReadEnd::kUnreadable;
    std::unique_ptr<updaterlib::PatchSource> source;
    if (target_->Reachable()) {
        // The callback answers false once cancel is set.
        source = target_->OpenForPatch(
            relative, spool, [&cancel](uint64_t) { return !cancel.load(); }, end);
    }
    if (!source) {
        TOV_LOG_WARNING(WizardPackageFileTask, "The installed file '%s' cannot be read back "
                        "from the target (%d).", relative, static_cast<int>(end));
    }
    // May be null; the warning has already been logged.
    return source;
}

WizardPackageFileTask::Preparation WizardPackageFileTask::PrepareLocalFile(
    const JobContext& context) const {
    if (context.file.mode == updaterlib::kFileInstalled) return Preparation::kAlreadyInstalled;
    if (context.file.mode != updaterlib::kFileChecked) return Preparation::kNotPrepared;
    const Astring downloaded = DownloadedFile();
    if (!files::FileExists(downloaded)) return Preparation::kNoDownloadedFile;
    const Astring local = LocalFile();
    // An earlier local copy is deleted so the move does not meet an existing file.
    if (files::FileExists(local) && !files::DeleteFile(local)) return Preparation::kLocalNotDeleted;
    if (!files::MoveFile(downloaded, local)) return Preparation::kNotMoved;
    return Preparation::kReady;
}

// After a successful copy the local file is deleted. After a failed one it goes back to its
// downloaded name, as PrepareLocalFile expects to find it on a later attempt.
void WizardPackageFileTask::FinishLocalFile(bool copied) const {
    const int error = errno;  // the copy's error is what the caller reports
    if (copied) {
        files::DeleteFile(LocalFile());
    } else {
        files::MoveFile(LocalFile(), DownloadedFile());
    }
    errno = error;
}

bool WizardPackageFileTask::OnCopyProgress(uint64_t chunk, uint64_t, uint64_t,
                                           uintptr_t context) {
    // context is the this pointer that StageOnTarget passed as a uintptr_t; returning true lets
    // the copy go on.
    reinterpret_cast<WizardPackageFileTask*>(context)->AddCopied(chunk);
    return true;  // a file task never cancels a copy
}

void WizardPackageFileTask::AddCopied(uint64_t bytes) {
    bytesCopied_.fetch_add(bytes);
    const uint32_t now = GetTickCount();
    // Reports only when more than kReportIntervalMs ticks have passed since the last report, so a
    // large copy makes few host calls.
    if (now - lastReport_ > kReportIntervalMs) {
        lastReport_ = now;
        Host().ReportProcessProgress(GetPackageTask().Transaction());
    }
}

}  // namespace kestrova_wizard
