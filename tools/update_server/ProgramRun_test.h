/*
 * Spawns one program with its standard output and error redirected to files in a temporary folder,
 * and reads those files back once Wait reaps it. The constructor builds the argument and
 * environment pointer arrays. Wait turns the wait status into an exit code, and the destructor
 * kills and reaps a child that was not waited for.
 */
#pragma once

// Test helper: one program run as a child process, its output in files read after it ends.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvalib/files/TestTempFolder.h"
#include "tools/update_server/RepositoryFixture_test.h"

extern char** environ;

namespace update_server::testing {

struct Outcome {
    int exit = -1;
    std::string out;
    std::string err;
};

#define EXPECT_SUCCESS(outcome)                                               \
    EXPECT_EQ((outcome).exit, 0) << "stdout:\n" << (outcome).out << "stderr:\n" << (outcome).err
#define ASSERT_SUCCESS(outcome)                                               \
    ASSERT_EQ((outcome).exit, 0) << "stdout:\n" << (outcome).out << "stderr:\n" << (outcome).err

// Runs `argv` with this process's environment plus `extra`; the destructor kills it when it
// still runs.
class ProgramRun {
public:
    explicit ProgramRun(std::vector<std::string> argv, const std::vector<std::string>& extra = {}) {
        std::vector<char*> pointers;
        // The pointers point into the by-value argv and the local environment, which stay alive
        // until posix_spawn has returned.
        for (std::string& argument : argv) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        std::vector<std::string> environment = Environment();
        environment.insert(environment.end(), extra.begin(), extra.end());
        std::vector<char*> variables;
        for (std::string& variable : environment) variables.push_back(variable.data());
        variables.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (folder_ / "out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (folder_ / "err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // pointers[0] is used as a path and is not searched in PATH; on failure pid_ is -1, so
        // Wait gives exit -1 and the destructor does nothing.
        if (posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(),
                        variables.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ProgramRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    void Signal(int number) { kill(pid_, number); }

    Outcome Wait() {
        Outcome outcome;
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
            // A death by signal is reported as 128 plus its number, e.g. SIGKILL (9) gives 137.
            outcome.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Cleared even when waitpid fails, so a second Wait or the destructor never waits again;
        // the output files are still read.
        pid_ = -1;
        outcome.out = ReadFile(folder_ / "out");
        outcome.err = ReadFile(folder_ / "err");
        return outcome;
    }

private:
    // The parent's environment. Under LeakSanitizer, the per-thread state that OpenSSL keeps
    // for a transfer thread still ending when the program exits is not reported: transfer
    // threads are not joined at exit.
    std::vector<std::string> Environment() {
        const std::string suppressions = folder_ / "lsan.supp";
        WriteFile(suppressions, "leak:CRYPTO_zalloc\n");
        std::vector<std::string> environment;
        // An inherited LSAN_OPTIONS=detect_leaks=1 is appended after these settings, giving
        // ...:print_suppressions=0:detect_leaks=1; 13 is the length of the "LSAN_OPTIONS=" prefix.
        std::string lsan = "LSAN_OPTIONS=suppressions=" + suppressions + ":print_suppressions=0";
        for (char** variable = environ; *variable; ++variable) {
            const std::string text = *variable;
            if (text.rfind("LSAN_OPTIONS=", 0) == 0) {
                lsan += ":" + text.substr(13);
            } else {
                environment.push_back(text);
            }
        }
        environment.push_back(lsan);
        return environment;
    }

    TestTempFolder folder_;
    pid_t pid_ = -1;
};

}  // namespace update_server::testing
