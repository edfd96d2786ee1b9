// Install targets, measured next to the system's own tools:
//   copy   CopyLocalFile of a large file next to `cp` of the same file on the same disk
//          (goal: at least 0.9 of cp's throughput).
//
//   bench_targets copy [MiB=512] [rounds=3] [folder=current folder]
//
// Rounds alternate between the two so that both see the same cache and disk state; the best
// round of each counts.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/kestrova_wizard/targets/CopyLocalFile.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a program found on PATH; its exit status, or -1.
int RunProgram(std::vector<std::string> argv) {
    std::vector<char*> pointers;
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool MakeFile(const std::string& path, uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1024 * 1024);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + i / 977);
    for (uint64_t written = 0; written < size && out; written += block.size()) {
        out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(),
                                                                                size - written)));
    }
    return static_cast<bool>(out.flush());
}

int BenchCopy(uint64_t mebibytes, int rounds, const std::string& folder) {
    const uint64_t size = mebibytes * 1024 * 1024;
    const std::string source = folder + "/bench_targets_source.bin";
    const std::string ours = folder + "/bench_targets_ours.bin";
    const std::string theirs = folder + "/bench_targets_cp.bin";
    if (!MakeFile(source, size)) {
        std::fprintf(stderr, "bench_targets: cannot write %s\n", source.c_str());
        return 1;
    }
    double best = 1e30;
    double bestCp = 1e30;
    for (int round = 0; round < rounds; ++round) {
        fs::remove(ours);
        fs::remove(theirs);
        auto start = Clock::now();
        if (!kestrova_wizard::CopyLocalFile(source, ours)) {
            std::fprintf(stderr, "bench_targets: CopyLocalFile failed\n");
            return 1;
        }
        best = std::min(best, Seconds(start));
        start = Clock::now();
        if (RunProgram({"cp", source, theirs}) != 0) {
            std::fprintf(stderr, "bench_targets: cp failed\n");
            return 1;
        }
        bestCp = std::min(bestCp, Seconds(start));
    }
    const bool same = fs::file_size(ours) == size && fs::file_size(theirs) == size;
    fs::remove(source);
    fs::remove(ours);
    fs::remove(theirs);
    const double mib = static_cast<double>(mebibytes);
    std::printf("copy %llu MiB: CopyLocalFile %.0f MiB/s, cp %.0f MiB/s, ratio %.2f (goal >= 0.9)%s\n",
                static_cast<unsigned long long>(mebibytes), mib / best, mib / bestCp,
                bestCp / best, same ? "" : " SIZE MISMATCH");
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "copy";
    const uint64_t mebibytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 512;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::string folder = argc > 4 ? argv[4] : fs::current_path().string();
    if (what == "copy") return BenchCopy(mebibytes, rounds, folder);
    std::fprintf(stderr, "usage: bench_targets copy [MiB] [rounds] [folder]\n");
    return 2;
}
