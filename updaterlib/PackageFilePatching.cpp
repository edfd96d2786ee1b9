// The file task's patch path: a file whose installed version a listed patch was made from is
// rebuilt from that version and the patch instead of being downloaded whole. The patch is
// downloaded like any file (resumed, bounded by its listed size), applied on a job thread into
// the local file, and the result checked against the catalogue's digest; it is then the
// checked local file a whole download would have left. Whatever goes wrong on the way falls
// back to the whole file.

#include <cerrno>

#include "common/debug/Log.h"
#include "quorvalib/files/FileSystem.h"
#include "quorvalib/platform/FileInfo.h"
#include "updaterlib/Md5Text.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/PackageFileTask.h"
#include "updaterlib/PackageTask.h"
#include "updaterlib/PackageTransaction.h"
#include "updaterlib/PatchChoice.h"
#include "updaterlib/PatchJob.h"
#include "updaterlib/PatchSource.h"
#include "updaterlib/TransactionHost.h"

TOV_DECLARE_LOG_CHANNEL(StatusReports);

namespace updaterlib {

namespace files = quorvalib::files;

std::unique_ptr<PatchSource> PackageFileTask::OpenInstalledFile(const JobContext&,
                                                                const std::string&,
                                                                const std::atomic<bool>&) {
    return nullptr;
}

Astring PackageFileTask::PatchPath() const {
    // Named by its digest: bytes kept under this name are this patch's, whichever run left them.
    return patch_ ? FinalPath() + "." + Md5BytesToText(patch_->md5) + ".tovpatch~" : Astring();
}

Astring PackageFileTask::SpoolPath() const { return FinalPath() + ".tovold~"; }

bool PackageFileTask::ChoosePatchOnce() {
    if (patchDecided_) return patch_.has_value();
    patchDecided_ = true;
    if (!ReadsInstalledFiles() || !HasWholeChecksum()) return false;
    const std::shared_ptr<PackageDatabase> database = Host().Database();
    std::vector<uint8_t> installed;
    std::vector<PackageFilePatch> patches;
    if (database->GetInstalledFileMd5(task_.GetPackage().name, task_.GetPackage().id,
                                      file_.target_dir, file_.file_path,
                                      installed) != PackageDatabase::kOk ||
        installed.empty() || database->GetFilePatches(file_.id, patches) != PackageDatabase::kOk) {
        return false;
    }
    // A patch is never more than the package: no more is downloaded than the whole file.
    const PackageFilePatch* chosen = ChoosePatch(patches, installed, task_.GetPackage().size);
    if (!chosen) return false;
    patch_ = *chosen;
    TOV_LOG_INFO(StatusReports, "File %s is rebuilt from the installed version %s with a "
                 "patch of %llu bytes", file_.file_path, Md5BytesToText(installed),
                 static_cast<unsigned long long>(patch_->size));
    return true;
}

uint64_t PackageFileTask::ResumablePatchBytes() const {
    // The mode is not asked: a card's run starts from the card's database, which never
    // records a download, and the patch's digest is checked before it is applied anyway.
    if (!resumeAllowed_ || !patch_) return 0;
    const auto attributes = quorvalib::platform::GetFileAttributes(PatchPath().str());
    if (!attributes || attributes->directory || attributes->size > patch_->size) return 0;
    return attributes->size;
}

bool PackageFileTask::PatchFailureHandled(const TaskError& error, bool retryable) {
    if (!patch_) return false;
    // A cut is retried once and goes on where it stopped, as for any file; a server that
    // answers the patch with an error status has nothing to wait for: the file comes whole.
    const bool cut = error.category != TaskError::kHttp || error.code < 300;
    if (retryable && cut && retries_ == 0) return false;
    FallBackToWholeFile("the patch could not be downloaded");
    return true;
}

bool PackageFileTask::FallBackToWholeFile(const char* why) {
    TOV_LOG_WARNING(StatusReports, "File %s is downloaded whole: %s", file_.file_path, why);
    const Astring patch = PatchPath();
    if (files::FileExists(patch)) files::DeleteFile(patch);
    patch_.reset();
    retries_ = 0;
    rangeStart_ = 0;
    resumeUrl_.clear();
    downloadedBytes_ = 0;
    state_ = kNeedsDownload;
    return StartDownload();
}

void PackageFileTask::OnPatchJobFinished(std::unique_ptr<PatchJob> job, bool aborted) {
    patchCancel_.reset();
    {
        std::unique_lock guard(lock_);
        if (aborted_.load()) {
            guard.unlock();
            AbortOutcome();
            return;
        }
    }
    const PatchOutcome outcome = aborted ? PatchOutcome::kCancelled : job->Outcome();
    if (outcome != PatchOutcome::kApplied) {
        const Astring local = LocalPath();
        if (files::FileExists(local)) files::DeleteFile(local);
        std::string why = std::string("the patch was not applied (") + PatchOutcomeName(outcome) +
                          ")";
        FallBackToWholeFile(why.c_str());
        return;
    }
    const Astring patch = PatchPath();
    if (files::FileExists(patch)) files::DeleteFile(patch);
    TOV_LOG_INFO(StatusReports, "File %s rebuilt from the installed version and checked",
                 file_.file_path);
    state_ = kChecked;
    checkedBytes_ = LocalFileSize();
    SendProgress(ProgressEvent::kChecking, checkedBytes_);
    if (!SetFileMode(kFileChecked)) return;
    ReportDone();
}

}  // namespace updaterlib
