/*
 * Runs one patch rebuild as a job. Run checks the patch's own MD5 before touching the installed
 * file, then opens the source through the given callback and hands everything to
 * PatchApplier::Apply. Run returns false on every path; the result is read through Outcome().
 */
#include "updaterlib/PatchJob.h"

#include "common/debug/Log.h"
#include "quorvalib/files/Astring.h"

TOV_DEFINE_LOG_CHANNEL(PatchJob);

namespace updaterlib {

PatchJob::PatchJob(std::shared_ptr<const void> keep, quorvalib::core::NotifiedBase* dispatcher,
                   Work work, OpenSource open)
    : keep_(std::move(keep)), work_(std::move(work)), open_(std::move(open)),
      progress_(dispatcher) {}

bool PatchJob::Cancel() {
    // Only sets the shared flag; Run and Apply notice it at their next check.
    cancel_->store(true);
    return true;
}

bool PatchJob::Run() {
    // outcome_ starts as kCancelled, so a job cancelled before it starts reports that.
    if (cancel_->load()) return false;
    // A patch damaged in transit or on the server is not worth reading the installed file for.
    Md5 patchMd5;
    if (!Md5::OfFile(Astring(work_.patchPath), patchMd5) ||
        std::vector<uint8_t>(patchMd5.Bytes().begin(), patchMd5.Bytes().end()) !=
            work_.patchMd5) {
        TOV_LOG_WARNING(PatchJob, "The patch '%s' is not the one the catalogue names.",
                        work_.patchPath);
        outcome_ = PatchOutcome::kBadPatch;
        return false;
    }
    std::unique_ptr<PatchSource> source = open_(*cancel_);
    if (cancel_->load()) {
        outcome_ = PatchOutcome::kCancelled;
        return false;
    }
    if (!source) {
        outcome_ = PatchOutcome::kSourceReadError;
        return false;
    }
    uint64_t reported = 0;
    outcome_ = PatchApplier::Apply(
        *source, work_.patchPath, work_.outputPath, work_.expected,
        [this, &reported](uint64_t done, uint64_t) {
            progress_.Add(done - reported);
            reported = done;
        },
        cancel_.get());
    return false;
}

}  // namespace updaterlib
