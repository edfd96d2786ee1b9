/*
 * Checks each file recorded for the installed packages against the target and collects the files
 * that are not whole into a report. Run first sums a weight for every file, so progress can be
 * shown as a share of the whole run. It then calls _Check file by file. _Check either asks the
 * target only whether the file is present, or has it compute an MD5 digest while reporting the
 * bytes read. The stop callback is asked before each file and during each digest. PrintReport then
 * turns the finished or cancelled report into per-package lines and one summary line.
 */
#include "tools/tovctl/VerifyCommand.h"

#include <mutex>

#include "tools/install_target/TargetPaths.h"
#include "tools/tovctl/ProgressDisplay.h"
#include "updaterlib/Package.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/PackageFile.h"
#include "updaterlib/ProgressEvent.h"
#include "updaterlib/SafePath.h"

namespace tovctl {

const char* FileStateText(FileState state) {
    switch (state) {
        case FileState::kWhole: return "whole";
        case FileState::kMissing: return "missing";
        case FileState::kDamaged: return "damaged";
        case FileState::kUnreadable: return "unreadable";
        case FileState::kNotRegular: return "not a file";
        case FileState::kUnsafe: return "unsafe path";
    }
    // Reached only for a value outside the enumerators, since each named state returns above.
    return "?";
}

std::vector<int32_t> VerifyReport::DamagedIds() const {
    std::vector<int32_t> ids;
    // Ids follow the order of damaged, which is the order in which the packages were passed to
    // Run.
    for (const PackageFindings& package : damaged) ids.push_back(package.id);
    return ids;
}

VerifyCommand::VerifyCommand(kestrova_wizard::InstallTarget& target, ProgressDisplay& progress,
                             std::function<bool()> stopRequested)
    : target_(target), progress_(progress), stopRequested_(std::move(stopRequested)) {}

bool VerifyCommand::IsRewrittenByTheApplication(const InstalledFile& file) {
    // Only a file with no target folder whose path equals the settings file name qualifies; the
    // same name under a subfolder is still compared in full.
    return file.targetDir.empty() && file.filePath == kestrova_wizard::kSettingsFileName;
}

uint64_t VerifyCommand::_Weight(const InstalledFile& file) {
    // An unsafe file gets weight 1 without asking the target, so the progress total still counts
    // it although it is never read. Run calls this both when summing the total and when advancing
    // done.
    return IsSafe(file) ? target_.Weight(file.Relative()) : 1;
}

bool VerifyCommand::IsSafe(const InstalledFile& file) {
    return updaterlib::IsSafeRelativePath(file.targetDir, true) &&
           updaterlib::IsSafeRelativePath(file.filePath, false);
}

FileState VerifyCommand::_Check(const InstalledFile& file, uint64_t before, uint64_t total,
                                bool& stopped) {
    using ReadEnd = kestrova_wizard::InstallTarget::ReadEnd;
    // A recorded path that leaves the installation folder is never read.
    if (!IsSafe(file)) return FileState::kUnsafe;
    const std::string name = file.Relative();
    const uint64_t weight = _Weight(file);
    // The position is before plus at most this file's weight, so a read that runs past the weight
    // cannot reach into the next file's share; bytes itself is passed unclamped.
    auto show = [&](uint64_t bytes) {
        progress_.Show(updaterlib::ProgressEvent(updaterlib::ProgressEvent::kChecking,
                                                 before + std::min(bytes, weight), bytes, total,
                                                 weight, Astring(name)));
    };
    show(0);
    ReadEnd end = ReadEnd::kDone;
    std::string md5;
    // With no recorded digest there is nothing to compare, and the settings file is expected to
    // differ, so both cases only test presence; md5 then stays empty and kDone counts as whole.
    if (file.md5.empty() || IsRewrittenByTheApplication(file)) {
        end = target_.Presence(name);
    } else {
        const auto digest = target_.DigestOf(name, [&](uint64_t bytes) {
            // Returning false from this callback is how a stop request reaches a read that is in
            // progress.
            if (stopRequested_ && stopRequested_()) return false;
            show(bytes);
            return true;
        });
        end = digest.end;
        md5 = digest.md5;
    }
    switch (end) {
        case ReadEnd::kDone:
            // An empty md5 here means only presence was tested. Example: the record holds the
            // digest of "second" but the file holds "second, changed", so the digests differ and
            // the state is kDamaged.
            return md5.empty() || md5 == file.md5 ? FileState::kWhole : FileState::kDamaged;
        case ReadEnd::kMissing: return FileState::kMissing;
        case ReadEnd::kUnreadable: return FileState::kUnreadable;
        case ReadEnd::kNotRegular: return FileState::kNotRegular;
        case ReadEnd::kUnsafe: return FileState::kUnsafe;
        case ReadEnd::kCancelled: break;
    }
    // Only kCancelled falls through to here; Run tests stopped before it uses the state, so this
    // kWhole is never recorded.
    stopped = true;
    return FileState::kWhole;
}

VerifyReport VerifyCommand::Run(const std::vector<InstalledPackage>& packages) {
    VerifyReport report;
    report.packages = packages.size();
    uint64_t total = 0;
    for (const InstalledPackage& package : packages) {
        report.files += package.files.size();
        // The total weight is summed before any read, so each progress event can give the share
        // done of the whole run.
        for (const InstalledFile& file : package.files) total += _Weight(file);
    }
    uint64_t done = 0;
    for (const InstalledPackage& package : packages) {
        PackageFindings findings{package.id, package.name, package.version,
                                 package.files.size(), {}};
        for (const InstalledFile& file : package.files) {
            // Asked before each file, so a stop between files skips _Check entirely.
            bool stopped = stopRequested_ && stopRequested_();
            const FileState state = stopped ? FileState::kWhole : _Check(file, done, total, stopped);
            if (stopped) {
                report.cancelled = true;
                progress_.Finish();
                // Returning here drops the findings of the package in progress, because they are
                // pushed only after its last file; packages finished earlier stay in
                // report.damaged.
                return report;
            }
            // done advances by the same weight that went into the total, so the next file's
            // progress starts where this one's share ends.
            done += _Weight(file);
            if (state != FileState::kWhole) findings.problems.emplace_back(file.Relative(), state);
        }
        // Only packages with at least one problem are kept, in the order given.
        if (!findings.problems.empty()) report.damaged.push_back(std::move(findings));
    }
    progress_.Finish();
    return report;
}

void PrintReport(std::FILE* out, const VerifyReport& report, bool repairing) {
    size_t missing = 0;
    size_t damaged = 0;
    for (const PackageFindings& package : report.damaged) {
        std::fprintf(out, "%s %s: %zu of %zu files not whole\n", package.name.c_str(),
                     package.version.c_str(), package.problems.size(), package.files);
        for (const auto& [path, state] : package.problems) {
            std::fprintf(out, "  %-11s %s\n", FileStateText(state), path.c_str());
            (state == FileState::kMissing ? missing : damaged) += 1;
        }
    }
    // Cancellation takes precedence in the summary, even when problems were already listed above.
    if (report.cancelled) {
        std::fprintf(out, "Verification cancelled: not every file was read.\n");
    } else if (report.packages == 0) {
        std::fprintf(out, "No package is installed.\n");
    } else if (report.damaged.empty()) {
        std::fprintf(out, "All %zu installed packages are whole (%zu files).\n", report.packages,
                     report.files);
    } else {
        std::fprintf(out, "%zu of %zu installed packages are damaged: %zu missing and %zu "
                          "damaged files.%s\n",
                     report.damaged.size(), report.packages, missing, damaged,
                     repairing ? "" : " 'tovctl verify --repair' reinstalls them.");
    }
    std::fflush(out);
}

}  // namespace tovctl
