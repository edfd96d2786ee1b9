#pragma once

// A file installed onto a target: the downloaded copy is renamed to its final name in the
// working folder, copied to the target and then deleted from the working folder (a second
// copy of every map on the computer is never read again). The install and removal calls run
// on a job thread.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>

#include "quorvalib/files/Astring.h"
#include "tools/install_target/TargetRecovery.h"
#include "updaterlib/PackageFileTask.h"

namespace kestrova_wizard {

class WizardPackageFileTask : public updaterlib::PackageFileTask {
public:
    static constexpr uint32_t kReportIntervalMs = 150;

    WizardPackageFileTask(updaterlib::PackageTask& task, updaterlib::PackageFile file,
                          Astring workDir);
    ~WizardPackageFileTask() override;

    // Bytes copied to the target so far: the package task counts bytes.
    uint64_t InstallWorkDone() const override { return bytesCopied_.load(); }
    uint64_t UninstallWorkDone() const override { return 0; }

    // workDir / target_dir / file_path, and the same followed by "~".
    Astring LocalFile() const;
    Astring DownloadedFile() const;
    // The target file for an installation ("\" after target_dir) and a removal ("/").
    Astring TargetFileToInstall(const Astring& installDir) const;
    Astring TargetFileToRemove(const Astring& installDir) const;

protected:
    // The steps shared by every target around the copy: the downloaded file is renamed to its
    // final name, copied by CopyToTarget, then deleted (or given its downloaded name back when
    // the copy failed, so that a later run can copy it again).
    updaterlib::TaskError InstallImpl(const JobContext& context) final;
    // A package that was only downloaded has nothing of its own on the target (a file of that
    // name there belongs to the installed version): its downloaded file is deleted. Otherwise
    // RemoveFromTarget deletes the target's file.
    updaterlib::TaskError RemoveImpl(const JobContext& context) final;

    virtual updaterlib::TaskError CopyToTarget() = 0;
    virtual updaterlib::TaskError RemoveFromTarget(const JobContext& context) = 0;
    // LandsAtomically targets: the downloaded file, complete and checked, is written next to
    // its final place under its staged name (TargetTempNames.h).
    virtual updaterlib::TaskError StageOnTarget(const JobContext& context);

    // LandsAtomically targets: the target's files, or null (with errno) when unreachable.
    virtual std::unique_ptr<TargetFiles> OpenTargetFiles() { return nullptr; }
    // Logs a failed operation on the target; the error to return.
    virtual updaterlib::TaskError TargetError(const char* what, const std::string& path,
                                              int error) const;
    // The landing shared by every LandsAtomically target:
    //   1. the replaced versions' files the new one lacks are set aside ("...tov-old~");
    //   2. the change is recorded in the working copy of the database, which is written to
    //      the target through a temporary name: the commit point;
    //   3. the staged files are renamed over their final names and what was set aside is
    //      deleted; the downloaded copies leave the working folder.
    // A failure before the commit point puts back what step 1 set aside; after it, the
    // recovery finishes the step (the target's database says what happened).
    updaterlib::TaskError CommitImpl(const CommitPlan& plan) override;

    // target_dir and file_path joined with "/" (no leading separator).
    static std::string RelativePath(const updaterlib::PackageFile& file);
    // The downloaded file of another file of the same package, in this task's working folder.
    Astring DownloadedFileOf(const updaterlib::PackageFile& file) const;

    // The copy's progress callback; the context is the task.
    static bool OnCopyProgress(uint64_t chunk, uint64_t copied, uint64_t total,
                               uintptr_t context);
    static updaterlib::TaskError SystemError(int error) {
        return updaterlib::TaskError::Make(updaterlib::TaskError::kSystem,
                                           static_cast<uint32_t>(error));
    }
    static updaterlib::TaskError Inconsistent() {
        return updaterlib::TaskError::Make(updaterlib::TaskError::kInconsistent, 0);
    }

    const Astring workDir_;

private:
    enum class Preparation {
        kReady,             // the local file holds the downloaded bytes
        kAlreadyInstalled,  // an earlier run copied it (mode 5): nothing to do
        kNotPrepared,       // mode is not 4: code 6
        kNoDownloadedFile,  // code 6
        kLocalNotDeleted,   // code 4, errno set
        kNotMoved,          // code 4, errno set
    };
    Preparation PrepareLocalFile(const JobContext& context) const;
    void FinishLocalFile(bool copied) const;
    void AddCopied(uint64_t bytes);

    std::atomic<uint64_t> bytesCopied_{0};
    uint32_t lastReport_;  // job thread only
};

}  // namespace kestrova_wizard
