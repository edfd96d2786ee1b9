#pragma once

// Rebuilds one file of a package from its installed version and a downloaded patch, on a job
// thread: the patch's own digest is checked, the installed file opened (or copied from the
// target), the patch applied into the working folder and the result's digest checked. Every
// failure is an outcome the file task answers by downloading the whole file.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorvalib/core/IJob.h"
#include "quorvalib/core/ProgressMonitor.h"
#include "quorvalib/files/Md5.h"
#include "updaterlib/PatchApplier.h"

namespace updaterlib {

class PatchJob : public quorvalib::core::IJob {
public:
    static constexpr uint32_t kKind = 0x4002;

    struct Work {
        std::string patchPath;           // the downloaded patch
        std::vector<uint8_t> patchMd5;   // the patch's own digest from the catalogue
        std::string outputPath;          // the new file in the working folder
        Md5::Digest expected{};          // the new file's digest from the catalogue
    };
    // Opens the installed file; null when it cannot be had. `cancel` is set when the job is
    // to stop (a long copy from a device checks it).
    using OpenSource =
        std::function<std::unique_ptr<PatchSource>(const std::atomic<bool>& cancel)>;

    // `keep` is held as long as the job (what `open` and the progress dispatcher need);
    // progress reaches `dispatcher`.
    PatchJob(std::shared_ptr<const void> keep, quorvalib::core::NotifiedBase* dispatcher,
             Work work, OpenSource open);

    bool Run() override;
    bool Cancel() override;
    bool IsCancelled() const override { return cancel_->load(); }
    uint32_t Kind() const override { return kKind; }

    // Bytes of the new file written so far, as ProgressMonitorEvents.
    quorvalib::core::ProgressMonitor& Progress() { return progress_; }
    // Shared with the file task, which stops the job through it while the task goes.
    const std::shared_ptr<std::atomic<bool>>& CancelFlag() const { return cancel_; }
    // Valid once the job has finished.
    PatchOutcome Outcome() const { return outcome_; }

private:
    const std::shared_ptr<const void> keep_;  // first: outlives the progress notifier
    const Work work_;
    const OpenSource open_;
    const std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    quorvalib::core::ProgressMonitor progress_;
    PatchOutcome outcome_ = PatchOutcome::kCancelled;
};

}  // namespace updaterlib
