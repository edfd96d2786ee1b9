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
#include "tools/install_target/InstallTarget.h"
#include "updaterlib/PackageFileTask.h"

namespace kestrova_wizard {

class WizardPackageFileTask : public updaterlib::PackageFileTask {
public:
    static constexpr uint32_t kReportIntervalMs = 150;

    // `target`: where the file lands, shared by every task of the transaction.
    WizardPackageFileTask(updaterlib::PackageTask& task, updaterlib::PackageFile file,
                          Astring workDir, std::shared_ptr<InstallTarget> target);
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
    // the file is set aside (LandsAtomically) or deleted from the target.
    updaterlib::TaskError RemoveImpl(const JobContext& context) final;

    // The direct copy and deletion of targets that do not land atomically.
    virtual updaterlib::TaskError CopyToTarget() = 0;
    virtual updaterlib::TaskError DeleteFromTarget(const JobContext& context) = 0;
    // LandsAtomically targets: the downloaded file, complete and checked, is written next to
    // its final place under its staged name (TargetTempNames.h).
    updaterlib::TaskError StageOnTarget(const JobContext& context);
    // LandsAtomically targets: the file leaves its name ("...tov-old~"); deleted once the
    // target's database no longer records it. A file already gone counts as removed.
    updaterlib::TaskError SetAsideOnTarget(const JobContext& context);

    // The installed file read back from the target (in place on a card, copied from a
    // device): the source of a patch.
    std::unique_ptr<updaterlib::PatchSource> OpenInstalledFile(
        const JobContext& context, const std::string& spool,
        const std::atomic<bool>& cancel) override;
    bool ReadsInstalledFiles() const override { return true; }

    InstallTarget& Target() const { return *target_; }
    // Logs a failed operation on the target; the error to return.
    virtual updaterlib::TaskError TargetError(const char* what, const std::string& path,
                                              int error) const;

    // target_dir and file_path joined with "/" (no leading separator).
    static std::string RelativePath(const updaterlib::PackageFile& file);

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
    const std::shared_ptr<InstallTarget> target_;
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
