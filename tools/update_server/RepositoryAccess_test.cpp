// A repository partly unreadable to the server's user: what can be read is still offered.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/update_server/RepositoryFixture_test.h"
#include "tools/update_server/RepositoryLoader.h"

namespace update_server {
namespace {

namespace fs = std::filesystem;
using testing::RepositoryFixture;
using testing::WriteFile;

// What the loader makes of the repository, as a user that is not root (root reads every
// folder whatever its mode): packages and problems, one per line.
std::string LoadAsUnprivileged(const std::string& root) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    // The load runs in a forked child so that the dropped ids never affect the test process; the
    // child reports through the pipe and its exit code.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // Only a root process changes ids. The group goes first, since after setresuid the process
        // could no longer change it. A failure exits with 3.
        if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0)) {
            ::_exit(3);
        }
        Catalogue catalogue;
        std::string error;
        std::string out = RepositoryLoader::Load(root, catalogue, error) ? "loaded\n" : error + "\n";
        for (const CataloguePackage& package : catalogue.packages) out += "package " + package.name + "\n";
        for (const std::string& problem : catalogue.problems) out += "problem " + problem + "\n";
        const ssize_t written = ::write(pipeFds[1], out.data(), out.size());
        ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 4);
    }
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    // Reading to end of file works because this process closed its write end above.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A nonzero child exit (3: ids not changed, 4: short write) is marked in front of the output.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "child failed\n" + out;
}

TEST(RepositoryAccess, UnreadableFoldersAndFilesAreSkippedWithAProblem) {
    RepositoryFixture repo;
    // Packages on both sides of the unreadable folder in any listing order.
    for (const std::string name : {"aa", "zz"}) {
        WriteFile(repo / (name + "/1.0/package.ini"),
                  "[package]\nname = map-" + name + "\nversion = 1.0\ntype = map\n"
                  "[file]\npath = m.map\n");
        WriteFile(repo / (name + "/1.0/m.map"), name);
    }
    WriteFile(repo / "lost+found/x/package.ini", "[package]\nname = lost\n");
    WriteFile(repo / "sk/1.0/package.ini",
              "[package]\nname = map-sk\nversion = 1.0\ntype = map\n[file]\npath = sk.map\n");
    WriteFile(repo / "sk/1.0/sk.map", "sk");
    // Modes are normalised so that only the two paths changed below are unreadable.
    for (const auto& entry : fs::recursive_directory_iterator(repo.Root())) {
        fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
    }
    fs::permissions(repo.Root(), fs::perms(0755));
    // Every folder above the root must be searchable, or the unprivileged child could not reach
    // the repository at all.
    for (fs::path up = fs::path(repo.Root()).parent_path(); up != up.root_path(); up = up.parent_path()) {
        ASSERT_EQ(::access(up.c_str(), X_OK), 0) << up;
    }
    fs::permissions(repo / "lost+found", fs::perms(0700));
    ::chown((repo / "lost+found").c_str(), 0, 0);
    fs::permissions(repo / "sk/1.0/sk.map", fs::perms(0600));
    ::chown((repo / "sk/1.0/sk.map").c_str(), 0, 0);
    // A non-root run cannot chown, so the folder gets mode 0 to stay unreadable to its owner.
    if (::geteuid() != 0) fs::permissions(repo / "lost+found", fs::perms(0));

    const std::string out = LoadAsUnprivileged(repo.Root());
    EXPECT_EQ(out.rfind("loaded\n", 0), 0u) << out;
    // navigator and map-cz come from the fixture; aa and zz sort before and after the unreadable
    // folder.
    for (const std::string package : {"navigator", "map-cz", "map-aa", "map-zz"}) {
        EXPECT_NE(out.find("package " + package + "\n"), std::string::npos) << out;
    }
    EXPECT_EQ(out.find("package map-sk"), std::string::npos) << out;
    EXPECT_NE(out.find("problem folder 'lost+found' cannot be read"), std::string::npos) << out;
    // The unreadable sk.map fails its package, which is left out and reported as a problem at its
    // manifest.
    EXPECT_NE(out.find("problem sk/1.0/package.ini"), std::string::npos) << out;
    // Restores access so that the temporary folder can be removed.
    fs::permissions(repo / "lost+found", fs::perms(0755));
}

}  // namespace
}  // namespace update_server
