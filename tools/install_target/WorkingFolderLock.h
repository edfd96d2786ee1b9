#pragma once

// One run per working folder. Two runs (two wizards, a wizard and tovctl) sharing a working
// folder would delete and copy back each other's copies of the target's database, so the
// second one is refused at once. The lock is a flock on a file in the folder: the kernel
// releases it when its holder ends, however it ends, so a dead run never blocks.
//
//   std::string refusal = ClaimWorkingFolder(folder, InstallDir());
//   if (!refusal.empty()) { /* show it and stop */ }

#include <memory>
#include <string>

#include "quorvalib/files/Astring.h"

namespace kestrova_wizard {

// The lock file's name inside the working folder.
inline constexpr char kWorkingFolderLockName[] = ".tovwizard.lock";

enum class WorkingFolderProblem {
    kNone,
    kBusy,           // another run holds the folder
    kCannotLock,     // the lock file cannot be made or locked
    kInsideTarget,   // the folder is the installation folder or inside it
};

// Holds the lock of one working folder until destroyed.
class WorkingFolderLock {
public:
    ~WorkingFolderLock();
    WorkingFolderLock(const WorkingFolderLock&) = delete;
    WorkingFolderLock& operator=(const WorkingFolderLock&) = delete;

    // Takes the lock without waiting; null with kBusy or kCannotLock in `problem`.
    static std::unique_ptr<WorkingFolderLock> Take(const Astring& folder,
                                                   WorkingFolderProblem& problem);
    const Astring& Folder() const { return folder_; }

private:
    WorkingFolderLock(Astring folder, int fd) : folder_(std::move(folder)), fd_(fd) {}

    const Astring folder_;
    const int fd_;
};

// True when `folder` is `installDir` or lies inside it, links resolved (a TempDir or --data
// pointing into the card). Both must exist to be compared; a missing one is not inside.
bool IsInsideInstallFolder(const Astring& folder, const Astring& installDir);

// The process's claim on its working folder: the lock of `folder` is taken the first time and
// kept until the process ends (claiming the same folder again keeps it; another folder moves
// the claim there), then the folder is checked against the installation folder (skipped when
// `installDir` is empty, as for a device path). The problem, kNone when the folder may be used.
WorkingFolderProblem ClaimWorkingFolderFor(const Astring& folder, const Astring& installDir);
// The same with the problem in words, translated and naming the folders; empty when none.
std::string ClaimWorkingFolder(const Astring& folder, const Astring& installDir);
// Drops the process's claim (tests, and tovctl before it exits).
void ReleaseWorkingFolder();

// The text of a problem, translated; names the folder and, for kInsideTarget, the
// installation folder.
std::string WorkingFolderProblemText(WorkingFolderProblem problem, const Astring& folder,
                                     const Astring& installDir);

}  // namespace kestrova_wizard
