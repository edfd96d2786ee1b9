/*
 * Tests the working-folder lock. They cover refusing a second holder, releasing when a holder is
 * killed, refusing a planted link, comparing paths by resolved parts, and moving the process-wide
 * claim. The claim is global to the process, so the last test releases it before ending.
 */
#include "tools/install_target/WorkingFolderLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>

#include "quorvalib/files/TestTempFolder.h"

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;

// The second Take goes through the same folder written with a trailing "/". It is refused although
// it runs in the same process, because each Take opens the file anew.
TEST(WorkingFolderLock, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    TestTempFolder folder;
    // problem starts as something other than kNone, which shows that Take writes it on success.
    WorkingFolderProblem problem = WorkingFolderProblem::kCannotLock;
    auto first = WorkingFolderLock::Take(Astring(folder.Path()), problem);
    ASSERT_TRUE(first);
    EXPECT_EQ(problem, WorkingFolderProblem::kNone);
    EXPECT_TRUE(fs::exists(folder / kWorkingFolderLockName));

    auto second = WorkingFolderLock::Take(Astring(folder.Path() + "/"), problem);
    EXPECT_FALSE(second);
    EXPECT_EQ(problem, WorkingFolderProblem::kBusy);

    first.reset();
    second = WorkingFolderLock::Take(Astring(folder.Path()), problem);
    EXPECT_TRUE(second);
    EXPECT_EQ(problem, WorkingFolderProblem::kNone);
}

// A forked child holds the lock through a plain open and flock. The parent sees kBusy, then
// SIGKILL frees the lock without any cleanup in the child.
TEST(WorkingFolderLock, ALockOfAKilledProcessNeverBlocks) {
    TestTempFolder folder;
    const std::string lockFile = folder / kWorkingFolderLockName;
    // The pipe makes the parent wait until the child holds the lock, so the Take below cannot run
    // before it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls in the child of a threaded test program.
        const int fd = open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
        const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? '1' : '0';
        // The child reports '1' or '0' and exits with status 1 if it cannot write. Otherwise it
        // sleeps in pause until it is killed.
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        while (true) pause();
    }
    // Closing the parent's write end makes the read return 0, instead of blocking, if the child
    // dies before writing.
    close(ready[1]);
    char ok = '0';
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, '1');

    WorkingFolderProblem problem = WorkingFolderProblem::kNone;
    EXPECT_FALSE(WorkingFolderLock::Take(Astring(folder.Path()), problem));
    EXPECT_EQ(problem, WorkingFolderProblem::kBusy);

    kill(child, SIGKILL);
    int status = 0;
    // Once waitpid has reaped the child, its descriptors are closed and its flock is gone.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WorkingFolderLock::Take(Astring(folder.Path()), problem));
    EXPECT_EQ(problem, WorkingFolderProblem::kNone);
}

// A link stands where the lock file belongs and points at another file. O_NOFOLLOW makes the open
// fail, so the result is kCannotLock and the pointed-to file keeps its content.
TEST(WorkingFolderLock, APlantedLinkIsNeitherFollowedNorTaken) {
    TestTempFolder folder;
    fs::create_directories(folder / "work");
    WriteFileContent(folder / "elsewhere", "keep");
    fs::create_symlink(folder / "elsewhere",
                       folder / ("work/" + std::string(kWorkingFolderLockName)));
    WorkingFolderProblem problem = WorkingFolderProblem::kNone;
    EXPECT_FALSE(WorkingFolderLock::Take(Astring(folder / "work"), problem));
    EXPECT_EQ(problem, WorkingFolderProblem::kCannotLock);
    EXPECT_EQ(ReadFileContent(folder / "elsewhere"), "keep");
    // The folder is passed as "work/", but the message names it as ".../work" without the
    // separator.
    EXPECT_NE(WorkingFolderProblemText(problem, Astring(folder / "work/"), Astring())
                  .find("'" + folder / "work" + "' cannot be used"),
              std::string::npos);
}

// Each case varies one thing. The cases cover trailing separators on either side, a nested folder,
// a path through a link, a path with "..", the prefix sibling Nav2, the parent folder, an
// unrelated folder, a missing installation folder and an empty one.
TEST(WorkingFolderLock, InsideTheInstallationFolder) {
    TestTempFolder folder;
    fs::create_directories(folder / "card/Nav/tmp");
    fs::create_directories(folder / "card/Nav2");
    fs::create_directories(folder / "work");
    fs::create_directory_symlink(folder / "card/Nav", folder / "link-to-nav");
    struct Case {
        std::string folder;
        std::string install;
        bool inside;
    };
    const std::string root = folder.Path();
    for (const Case& c : std::vector<Case>{
             {root + "/card/Nav", root + "/card/Nav/", true},
             {root + "/card/Nav/", root + "/card/Nav", true},
             {root + "/card/Nav/tmp/", root + "/card/Nav/", true},
             {root + "/link-to-nav/tmp", root + "/card/Nav/", true},
             {root + "/card/Nav/../Nav/tmp", root + "/card/Nav", true},
             {root + "/card/Nav2/", root + "/card/Nav/", false},
             {root + "/card/", root + "/card/Nav/", false},
             {root + "/work/", root + "/card/Nav/", false},
             {root + "/work/", root + "/card/Gone/", false},
             {root + "/work/", "", false},
         }) {
        EXPECT_EQ(IsInsideInstallFolder(Astring(c.folder), Astring(c.install)), c.inside)
            << c.folder << " in " << c.install;
    }
}

TEST(WorkingFolderLock, TheProcessClaimNamesTheFolderInItsRefusals) {
    TestTempFolder folder;
    fs::create_directories(folder / "card/Nav/tmp");
    fs::create_directories(folder / "work");
    const Astring work(folder / "work/");
    const Astring install(folder / "card/Nav/");

    EXPECT_EQ(ClaimWorkingFolder(work, install), "");
    // Claiming the same folder again keeps the lock. A fresh Take, which opens the file anew, is
    // still refused as busy.
    EXPECT_EQ(ClaimWorkingFolder(work, install), "");  // claimed again: kept
    WorkingFolderProblem problem = WorkingFolderProblem::kNone;
    EXPECT_FALSE(WorkingFolderLock::Take(work, problem));
    EXPECT_EQ(problem, WorkingFolderProblem::kBusy);
    EXPECT_EQ(WorkingFolderProblemText(problem, work, install),
              "Another installation is using the working folder '" + folder / "work" +
                  "'. Wait until it has ended, then try again.");

    // The claim moves to card/Nav/tmp and locks it, even though the result is a refusal for lying
    // inside the installation folder.
    const std::string inside = ClaimWorkingFolder(Astring(folder / "card/Nav/tmp"), install);
    EXPECT_EQ(inside, "The working folder '" + folder / "card/Nav/tmp" +
                          "' lies inside the installation folder '" + folder / "card/Nav" +
                          "'. Choose a working folder outside it.");
    // The claim moved: the first folder is free again.
    EXPECT_TRUE(WorkingFolderLock::Take(work, problem));
    // The lock taken on the line above was a temporary and has already been released. card/Nav
    // equals the installation folder and is refused as inside.
    EXPECT_EQ(ClaimWorkingFolderFor(Astring(folder / "card/Nav"), install),
              WorkingFolderProblem::kInsideTarget);
    // A device target has no folder here to be inside.
    EXPECT_EQ(ClaimWorkingFolderFor(Astring(folder / "card/Nav"), Astring()),
              WorkingFolderProblem::kNone);
    // This drops the claim on card/Nav, so the Take below succeeds and no claim remains for other
    // tests.
    ReleaseWorkingFolder();
    EXPECT_TRUE(WorkingFolderLock::Take(Astring(folder / "card/Nav"), problem));
}

}  // namespace
}  // namespace kestrova_wizard
