/*
 * Allows one run per working folder by taking an exclusive, non-blocking flock on a lock file
 * inside it. The process's single claim lives in a global guarded by claimLock.
 * ClaimWorkingFolderFor takes or keeps that claim, then refuses a folder that resolves to the
 * installation folder or to a place below it. ClaimWorkingFolder and WorkingFolderProblemText turn
 * the outcome into translated text.
 */
#include "tools/install_target/WorkingFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "common/debug/Log.h"
#include "quorvalib/localization/LocaleManager.h"

TOV_DEFINE_LOG_CHANNEL(WorkingFolderLock);

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;

// The folder without its trailing separators, as the messages name it.
std::string Shown(const Astring& folder) {
    // Trailing '/' characters are stripped but a lone "/" is kept: "/a/work//" becomes "/a/work".
    // Take uses this too, so the lock path never has a doubled separator.
    std::string text = folder.str();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::mutex claimLock;
// At most one lock per process. Replacing or resetting it closes the old descriptor and releases
// that folder.
std::unique_ptr<WorkingFolderLock> claim;  // guarded by claimLock

}  // namespace

// Closing the descriptor is what releases the flock, so the lock lasts exactly as long as this
// object.
WorkingFolderLock::~WorkingFolderLock() { close(fd_); }

std::unique_ptr<WorkingFolderLock> WorkingFolderLock::Take(const Astring& folder,
                                                           WorkingFolderProblem& problem) {
    const std::string path = Shown(folder) + "/" + kWorkingFolderLockName;
    // Never follows a link: a planted one must not make this open another file.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // Opening fails when the folder cannot be written or, with O_NOFOLLOW, when the name is a
    // symbolic link. Both cases are reported as kCannotLock.
    if (fd < 0) {
        TOV_LOG_ERROR(WorkingFolderLock, "Cannot open the lock file '%s' (errno %d).", path,
                      errno);
        problem = WorkingFolderProblem::kCannotLock;
        return nullptr;
    }
    // The lock belongs to this open of the file. A second open of the same file fails here even
    // within the same process.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved before close, which may overwrite it.
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) {
            TOV_LOG_WARNING(WorkingFolderLock, "The working folder '%s' is in use by another run.",
                            Shown(folder));
            problem = WorkingFolderProblem::kBusy;
        } else {
            TOV_LOG_ERROR(WorkingFolderLock, "Cannot lock '%s' (errno %d).", path, error);
            problem = WorkingFolderProblem::kCannotLock;
        }
        return nullptr;
    }
    problem = WorkingFolderProblem::kNone;
    // The constructor is private, so the object is made with new rather than make_unique.
    return std::unique_ptr<WorkingFolderLock>(new WorkingFolderLock(folder, fd));
}

bool IsInsideInstallFolder(const Astring& folder, const Astring& installDir) {
    // An empty installDir never counts as inside. This is how the check is skipped for targets
    // without a folder.
    if (folder.empty() || installDir.empty()) return false;
    std::error_code ec;
    // canonical resolves links, "." and "..", and fails on a path that does not exist, which then
    // counts as not inside.
    const fs::path work = fs::canonical(folder.str(), ec);
    if (ec) return false;
    const fs::path install = fs::canonical(installDir.str(), ec);
    if (ec) return false;
    // Compared part by part: "/card/Nav2" is not inside "/card/Nav".
    auto w = work.begin();
    // Both paths are walked part by part, and any extra parts of work mean it lies below install.
    // For example, "/card/Nav/tmp" matches "/card", "Nav", then has more parts, so it is inside.
    // "/card" runs out before "Nav", so it is not.
    for (auto i = install.begin(); i != install.end(); ++i, ++w) {
        if (i->empty()) continue;  // a trailing separator
        if (w == work.end() || *w != *i) return false;
    }
    // A folder equal to the installation folder counts as inside.
    return true;
}

WorkingFolderProblem ClaimWorkingFolderFor(const Astring& folder, const Astring& installDir) {
    {
        std::lock_guard guard(claimLock);
        std::error_code ec;
        // equivalent matches the same folder written differently, such as with a trailing
        // separator or through a link. On error it yields false, so a new lock is taken.
        const bool same = claim && fs::equivalent(claim->Folder().str(), folder.str(), ec);
        if (!same) {
            // Released first: a second lock in this process on the same folder would conflict
            // with its own first one.
            claim.reset();
            WorkingFolderProblem problem = WorkingFolderProblem::kNone;
            claim = WorkingFolderLock::Take(folder, problem);
            // The old claim was already dropped, so after a failure the process holds no claim at
            // all.
            if (!claim) return problem;
        }
    }
    // This check comes after the lock. A folder refused as inside the installation folder
    // therefore still holds the claim.
    if (IsInsideInstallFolder(folder, installDir)) {
        TOV_LOG_ERROR(WorkingFolderLock,
                      "The working folder '%s' lies inside the installation folder '%s'.",
                      Shown(folder), Shown(installDir));
        return WorkingFolderProblem::kInsideTarget;
    }
    return WorkingFolderProblem::kNone;
}

std::string ClaimWorkingFolder(const Astring& folder, const Astring& installDir) {
    const WorkingFolderProblem problem = ClaimWorkingFolderFor(folder, installDir);
    return problem == WorkingFolderProblem::kNone
               ? std::string()
               : WorkingFolderProblemText(problem, folder, installDir);
}

void ReleaseWorkingFolder() {
    std::lock_guard guard(claimLock);
    claim.reset();
}

std::string WorkingFolderProblemText(WorkingFolderProblem problem, const Astring& folder,
                                     const Astring& installDir) {
    using quorvalib::localization::FillIn;
    using quorvalib::localization::Translated;
    // Every enumerator returns from the switch. The final return covers a value outside them.
    switch (problem) {
        case WorkingFolderProblem::kNone:
            return {};
        case WorkingFolderProblem::kBusy:
            // FillIn puts the folder, without its trailing separators, in place of %1.
            return FillIn(Translated("MB_TEXT_WORKDIR_BUSY",
                                     "Another installation is using the working folder '%1'. "
                                     "Wait until it has ended, then try again."),
                          {Shown(folder)});
        case WorkingFolderProblem::kCannotLock:
            return FillIn(Translated("MB_TEXT_WORKDIR_LOCK",
                                     "The working folder '%1' cannot be used: it cannot be "
                                     "written to."),
                          {Shown(folder)});
        case WorkingFolderProblem::kInsideTarget:
            return FillIn(Translated("MB_TEXT_WORKDIR_ONTARGET",
                                     "The working folder '%1' lies inside the installation "
                                     "folder '%2'. Choose a working folder outside it."),
                          {Shown(folder), Shown(installDir)});
    }
    return {};
}

}  // namespace kestrova_wizard
