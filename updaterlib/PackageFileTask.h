#pragma once

// The work for one file of a package: download into the data folder under "<name>~", MD5
// check on a job thread, installation and removal as jobs. Every step is recorded in the
// file's mode in the package database. Runs on the updater service's thread; only the two
// download-manager handlers (transfer thread) and the install and removal calls (job thread)
// run elsewhere.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvalib/core/JobSimpleCall.h"
#include "quorvalib/core/ListenerBase.h"
#include "quorvalib/core/Notifier.h"
#include "quorvalib/files/Astring.h"
#include "updaterlib/Package.h"
#include "updaterlib/PackageFile.h"
#include "updaterlib/TaskError.h"

namespace quorvalib::core {
class AsyncMd5;
class IJob;
class JobFinishedEvent;
class ProgressMonitorEvent;
}  // namespace quorvalib::core

namespace quorvalib::network::http {
class HttpEvent;
class HttpProgressEvent;
}  // namespace quorvalib::network::http

namespace updaterlib {

class PackageTask;
class PackageTransaction;
class PatchJob;
class PatchSource;
class TransactionHost;
template <class Owner>
class JobLink;

class PackageFileTask : public quorvalib::core::ListenerBase {
public:
    enum State : int32_t {
        kNew = 0,
        kNeedsDownload = 1,  // after a failed download or check
        kDownloading = 2,
        kDownloaded = 3,
        kChecking = 4,
        kChecked = 5,
        kInstalling = 6,
        kRemoving = 8,
        kPatching = 7,  // the downloaded patch is applied (and the result checked)
        kDone = 9,      // installed or removed
    };
    static constexpr uint32_t kInstallJobKind = 0x4000;
    static constexpr uint32_t kRemovalJobKind = 0x8000;
    static constexpr uint64_t kNoRequest = static_cast<uint64_t>(-1);

    // What an install or removal job works on, taken when the job starts, so that the job
    // thread never reads what the service thread may change meanwhile.
    struct JobContext {
        PackageFile file;
        int32_t packageStatus;  // the package's status in the task's copy
        Astring finalPath;      // data folder / target_dir / file_path
        Astring localPath;      // the downloaded copy ("~"), or the final path for mode 5
    };

    PackageFileTask(PackageTask& task, PackageFile file);
    // Stops its jobs (StopJobs) and disconnects from the download manager. A derived task is
    // gone by then: the transaction stops the jobs of all its tasks before destroying any.
    ~PackageFileTask() override;
    // Before the task goes (the service stops, the transaction is destroyed): a running digest
    // stops at its next chunk, no install or removal call starts on this task any more, and
    // one that runs is waited for. The jobs themselves end on their own threads later, holding
    // all they still touch.
    void StopJobs();

    // Work done for install and removal progress; counted by the target (0 here).
    virtual uint64_t InstallWorkDone() const { return 0; }
    virtual uint64_t UninstallWorkDone() const { return 0; }

    // True when the target puts a package in place as one step: files are staged by the
    // install and set aside by the removal, and the package's commit (PackageCommitter) then
    // makes the change real. The file's mode then stays as it was until the commit records
    // the package.
    virtual bool LandsAtomically() const { return false; }

    // Each returns false when it could not start (the failure is already reported).
    bool StartDownload();
    bool StartCheck();
    bool StartInstall();
    bool StartRemoval();
    // Stops what runs, by state. False only when a running download could not be removed at
    // once (its end still comes, as cancelled).
    bool Abort();
    // The file's mode back to 1 and its downloaded copy deleted; false when either failed.
    bool _UndoInstall();

    // The patch this run downloads instead of the whole file (PackageFilePatching.cpp), or
    // null; chosen at the first download, dropped for good once it failed.
    const PackageFilePatch* Patch() const { return patch_ ? &*patch_ : nullptr; }

    // Size of the file at the local path; 0 when it is missing.
    uint64_t LocalFileSize() const;
    Astring FinalPath() const;
    Astring LocalPath() const;
    // Both file_path and target_dir stay inside the data folder.
    bool HasSafePaths() const;
    // The catalogue gave the file a whole digest (16 bytes).
    bool HasWholeChecksum() const { return file_.md5.size() == 16; }

    // The transaction's Start: a fresh retry count, not aborted.
    void ResetForStart();
    int32_t State() const { return state_.load(); }
    int32_t Retries() const { return retries_; }
    bool Aborted() const { return aborted_.load(); }
    uint64_t DownloadedBytes() const { return downloadedBytes_; }
    uint64_t CheckedBytes() const { return checkedBytes_; }
    const PackageFile& File() const { return file_; }
    const TaskError& LastError() const { return lastError_; }
    PackageTask& GetPackageTask() const { return task_; }

protected:
    // Run on a job thread. Errors are returned; only the empty result is success.
    virtual TaskError InstallImpl(const JobContext& context) = 0;
    virtual TaskError RemoveImpl(const JobContext& context) = 0;
    // The installed version of this file, as a patch's source, on a job thread; `spool` is a
    // free local path for a target that has to copy it first. Null (the default: no target to
    // read from) when it cannot be had: the whole file is downloaded then.
    virtual std::unique_ptr<PatchSource> OpenInstalledFile(const JobContext& context,
                                                           const std::string& spool,
                                                           const std::atomic<bool>& cancel);
    // The target can give installed files back (OpenInstalledFile): patches are worth trying.
    virtual bool ReadsInstalledFiles() const { return false; }

    TransactionHost& Host() const;
    JobContext MakeJobContext() const;

private:
    class HttpRelay;
    using Link = JobLink<PackageFileTask>;
    friend class JobLink<PackageFileTask>;
    class DigestJob;
    using TaskJob = quorvalib::core::JobSimpleCall<TaskError>;

    void OnHttpEvent(quorvalib::network::http::HttpEvent& event);
    void OnHttpProgress(quorvalib::network::http::HttpProgressEvent& event);
    void OnMd5Progress(quorvalib::core::ProgressMonitorEvent& event);
    void OnJobFinishedEvent(quorvalib::core::JobFinishedEvent& event);
    void OnMd5JobFinished(std::unique_ptr<DigestJob> job);
    void OnMd5Failed();
    void OnTaskJobFinished(std::unique_ptr<TaskJob> job, bool install, bool jobAborted);
    bool StartTaskJob(std::unique_ptr<TaskJob> job);
    void AbortOutcome();

    void ReportError(const TaskError& error, bool retryable);
    void ReportDone();
    // Fails the package for good with this error.
    void FailPackage(const TaskError& error);
    void SendProgress(uint32_t kind, uint64_t done);
    // Writes the mode (database and copy); a failure is reported and the step stops.
    bool SetFileMode(int32_t mode);
    int WriteFileMode(int32_t mode);
    // Refuses a file whose paths leave the data folder (reported, fails the package).
    bool RefuseUnsafe();
    // The removal of a file that `owner` (another installed package) records too: done
    // without touching the file. False when its mode could not be written (reported).
    bool KeepSharedFile(const std::string& owner);
    // Refuses a file without a whole checksum (reported, fails the package).
    bool RefuseWithoutChecksum();
    bool MakeDownloadFolder() const;
    // Bytes of an interrupted download of this file that the next request continues.
    uint64_t ResumableBytes() const;
    // The local file cut to `size` bytes when longer; false when that failed.
    bool CutLocalFile(uint64_t size) const;
    bool DeleteLocalFile() const;
    void DisconnectRelay();

    // ---- patches (PackageFilePatching.cpp) ----
    // Picks the patch for the installed version once per run; false when there is none.
    bool ChoosePatchOnce();
    // The downloaded patch (empty without one) and the copy of a device's installed file,
    // next to the local file.
    Astring PatchPath() const;
    Astring SpoolPath() const;
    // Where the running download writes: the patch or the local file.
    Astring DownloadPath() const { return patch_ ? PatchPath() : LocalPath(); }
    // Bytes of an interrupted download of the patch that the next request continues.
    uint64_t ResumablePatchBytes() const;
    // A download or application of the patch that went wrong (logged once): the patch is
    // dropped and the whole file downloaded. Returns what StartDownload returned.
    bool FallBackToWholeFile(const char* why);
    // In patch mode a failure that would end the package, and an error status, fall back to
    // the whole file; a cut is retried once. False when `error` goes on as for a whole file.
    bool PatchFailureHandled(const TaskError& error, bool retryable);
    bool StartPatchJob();
    // A failed download: in patch mode PatchFailureHandled, else ReportError.
    void DownloadFailed(const TaskError& error, bool retryable);
    void OnPatchJobFinished(std::unique_ptr<PatchJob> job, bool aborted);

    PackageTask& task_;
    PackageFile file_;
    std::recursive_mutex lock_;  // Abort against the abort checks
    std::atomic<bool> aborted_{false};
    int32_t retries_ = 0;
    // Read by progress reports from the copy jobs while the service thread moves it on.
    std::atomic<int32_t> state_{kNew};
    TaskError lastError_;
    uint64_t downloadedBytes_ = 0;
    uint64_t checkedBytes_ = 0;

    quorvalib::core::Notifier httpEvents_;
    quorvalib::core::Notifier httpProgress_;
    std::unique_ptr<HttpRelay> relay_;
    bool relayConnected_ = false;
    uint64_t requestId_ = kNoRequest;
    uint64_t rangeStart_ = 0;     // bytes the running download continues after
    std::string resumeUrl_;       // the address that answered the last attempt after redirects
    bool resumeAllowed_ = true;   // cleared once a digest failed

    std::optional<PackageFilePatch> patch_;
    bool patchDecided_ = false;  // the choice is made once per run
    // Set while a patch job runs: stops it at its next segment (Abort, StopJobs).
    std::shared_ptr<std::atomic<bool>> patchCancel_;

    const std::shared_ptr<Link> link_;
    DigestJob* checkJob_ = nullptr;                  // while it runs (owned by its thread)
    TaskJob* runningJob_ = nullptr;                  // install or removal job while it runs
    std::unique_ptr<TaskJob> installJob_;            // the last finished ones
    std::unique_ptr<TaskJob> removalJob_;
};

}  // namespace updaterlib
