// Binary patches of a generated map-like pair (bench/common/MapLikePair.h): the patch's size as
// a share of the new file and of the zstd-compressed new file, time and peak memory to make and
// to apply it (each in its own process, so that its peak resident memory is its own), next to
// copying the new file into a card folder. Big files live in a fresh temporary folder that is
// removed after each size.
//
// Usage: bench_delta [--level N] [--compare-levels] [--compressed-level N] [size in MiB ...]
//        (default: 64 1024; add 3072 for the 3 GiB case). The whole new file is compressed at
//        level 19 by default for the comparison; that takes minutes per GiB, so larger runs may
//        compare with a quicker level.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/BenchFiles.h"
#include "bench/common/MapLikePair.h"
#include "quorvalib/files/Md5.h"
#include "tools/update_server/PatchMaker.h"
#include "updaterlib/Md5Text.h"
#include "updaterlib/PatchApplier.h"

namespace {

using bench::Clock;
using bench::Seconds;

// When stat fails this returns 0, so a patch or new file that is missing shows up in the report as
// zero bytes.
uint64_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Result of one child process. ok is set only when the child exits normally with status 0. On
// Linux, peakKib comes from ru_maxrss, which is in kibibytes.
struct Run {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;  // user and system time: what the machine's load does not inflate
    long peakKib = 0;
};

// Runs this program with `arguments` and returns its time and peak resident memory.
Run RunChild(const char* self, std::vector<std::string> arguments) {
    // The clock starts before the fork, so seconds also covers fork, exec and the child's startup.
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // argv[0] is the executable's own path. The argument strings belong to the by-value
        // parameter, so their data() pointers stay valid until execv replaces the process image.
        std::vector<char*> argv{const_cast<char*>(self)};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(self, argv.data());
        // This is reached only if execv fails. _exit skips atexit handlers and stdio flushing, and
        // the nonzero code makes the parent's ok false.
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    Run run;
    // wait4 returns the rusage of this one child rather than the total over all children, so each
    // make or apply reports its own peak. If fork or wait4 fails, ok stays false and peak and CPU
    // stay 0, but seconds is still set.
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        run.peakKib = usage.ru_maxrss;
        // The seconds and microseconds are summed separately. For example, 2 s 700000 µs of user
        // time plus 1 s 600000 µs of system time gives 3 + 1.3 = 4.3 s.
        run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    run.seconds = Seconds(start);
    return run;
}

// Compressed size of a whole file at `level` (two worker threads), streamed.
uint64_t CompressedSize(const std::string& path, int level) {
    // The function-pointer deleter frees the context on every return path, including the early
    // error returns.
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, 2);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) return 0;
    // The input buffer is 16 times zstd's recommended size, to make fewer fread calls. The output
    // buffer is one recommended block and is drained repeatedly by the inner loop.
    std::vector<char> in(ZSTD_CStreamInSize() * 16);
    std::vector<char> out(ZSTD_CStreamOutSize());
    uint64_t total = 0;
    for (;;) {
        const size_t got = std::fread(in.data(), 1, in.size(), file.get());
        // A short read marks the final chunk, and so does a read error. If the file size is an
        // exact multiple of the buffer, the last fread returns 0 and an empty ZSTD_e_end call
        // closes the frame.
        const bool last = got < in.size();
        ZSTD_inBuffer input{in.data(), got, 0};
        for (;;) {
            ZSTD_outBuffer output{out.data(), out.size(), 0};
            // With ZSTD_e_end, left is the number of bytes still to flush, and 0 means the frame
            // is finished.
            const size_t left =
                ZSTD_compressStream2(cctx.get(), &output, &input, last ? ZSTD_e_end : ZSTD_e_continue);
            // Any zstd error makes the whole result 0. Measure then prints 0 % and leaves the
            // patch's share of the compressed file at 0.
            if (ZSTD_isError(left)) return 0;
            // Only the output length is counted; the compressed bytes are never written anywhere.
            total += output.pos;
            // For a middle chunk, the loop stops once all input is consumed. For the last chunk,
            // it stops only when everything is flushed, which may take several output buffers.
            if (last ? left == 0 : input.pos == input.size) break;
        }
        if (last) return total;
    }
}

// Copies like an install onto a card: 1 MiB reads and writes, then fsync.
bool CopyToCard(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    // O_TRUNC keeps a leftover card.map from adding stale bytes past the new end.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // If either open fails the copy loop is skipped, but whichever descriptor did open is still
    // closed below.
    bool ok = in >= 0 && out >= 0;
    std::vector<char> buffer(1 << 20);
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        // A read of 0 is end of file and counts as success; a negative read is a failure.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        // A short write counts as failure; there is no retry.
        ok = ::write(out, buffer.data(), static_cast<size_t>(n)) == n;
    }
    // The fsync makes the measured time include writing the data to storage, not just into the
    // page cache.
    ok = ok && ::fsync(out) == 0;
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return ok;
}

// This is the child side of the "make" mode. Its return value becomes the process exit code that
// RunChild checks.
int Make(const std::string& oldPath, const std::string& newPath, const std::string& patchPath,
         int level) {
    update_server::PatchOptions options;
    options.level = level;
    int lastPercent = -1;
    options.progress = [&lastPercent](uint64_t done, uint64_t total) {
        // A total of 0 is shown as 100 %. Because -1 / 10 is 0 in C++, nothing is printed for 0–9
        // %; the first line appears at 10 %, then 20 %, and so on.
        const int percent = total ? static_cast<int>(done * 100 / total) : 100;
        if (percent / 10 != lastPercent / 10) {
            // The carriage return rewrites the same stderr line; the newline after Make returns
            // ends it.
            std::fprintf(stderr, "\r  making: %3d %%", percent);
            lastPercent = percent;
        }
    };
    update_server::MadePatch made;
    std::string error;
    const auto result =
        update_server::PatchMaker::Make(oldPath, newPath, patchPath, options, made, error);
    std::fprintf(stderr, "\n");
    if (result != update_server::PatchResult::kMade) std::fprintf(stderr, "%s\n", error.c_str());
    return result == update_server::PatchResult::kMade ? 0 : 1;
}

// This is the child side of the "apply" mode. It exits 1 unless the applier reports kApplied.
int Apply(const std::string& oldPath, const std::string& patchPath, const std::string& outPath,
          const std::string& md5Text) {
    auto source = updaterlib::FilePatchSource::Open(oldPath);
    std::vector<uint8_t> bytes;
    Md5::Digest expected{};
    // The hex digest must decode to exactly 16 bytes. If it does not, or the old file cannot be
    // opened, the child exits 1 before anything is applied.
    if (!source || !updaterlib::Md5TextToBytes(md5Text, bytes) || bytes.size() != 16) return 1;
    std::copy(bytes.begin(), bytes.end(), expected.begin());
    const auto outcome = updaterlib::PatchApplier::Apply(*source, patchPath, outPath, expected);
    return outcome == updaterlib::PatchOutcome::kApplied ? 0 : 1;
}

void Measure(const char* self, const std::string& folder, uint64_t mebibytes,
             const std::vector<int>& levels, int compressedLevel) {
    const std::string oldPath = folder + "/old.map";
    const std::string newPath = folder + "/new.map";
    // For example, 64 MiB is shifted to 67108864 bytes.
    const uint64_t bytes = mebibytes << 20;
    auto start = Clock::now();
    // The old and new files differ only in the last argument, 1 or 2. These are the same values
    // that main's pair mode passes.
    if (!bench::MapLikePair::Write(oldPath, bytes, 1) ||
        !bench::MapLikePair::Write(newPath, bytes, 2)) {
        std::printf("%llu MiB: cannot write the pair\n", static_cast<unsigned long long>(mebibytes));
        return;
    }
    const double generated = Seconds(start);
    // Percentages use the size the file really has on disk, not the requested byte count.
    const uint64_t newSize = SizeOf(newPath);
    Md5 md5;
    // The digest is computed once here and passed as hex text to every apply child, which checks
    // its output against it.
    Md5::OfFile(Astring(newPath), md5);
    const std::string digest = md5.HexDigest().c_str();
    uint64_t compressed = 0;
    double compressSeconds = 0;
    // A compressed level of 0 or less skips compression. The compressed size then prints as 0 and
    // the share-of-compressed column as 0.0.
    if (compressedLevel > 0) {
        start = Clock::now();
        compressed = CompressedSize(newPath, compressedLevel);
        compressSeconds = Seconds(start);
    }
    std::printf("%llu MiB pair (generated in %.1f s): new file %llu bytes, zstd -%d %llu bytes "
                "(%.1f %%, %.0f s with 2 threads)\n",
                static_cast<unsigned long long>(mebibytes), generated,
                static_cast<unsigned long long>(newSize), compressedLevel,
                static_cast<unsigned long long>(compressed),
                newSize ? 100.0 * static_cast<double>(compressed) / static_cast<double>(newSize) : 0,
                compressSeconds);
    // Copy baseline, twice, best taken (the new file is in the page cache after the digest).
    double copySeconds = 1e9;
    // copySeconds starts at 1e9, so the first copy is always taken and the second replaces it only
    // if it is faster. A failed copy still counts toward the time.
    for (int i = 0; i < 2; ++i) {
        start = Clock::now();
        const bool copied = CopyToCard(newPath, folder + "/card.map");
        copySeconds = std::min(copySeconds, Seconds(start));
        ::unlink((folder + "/card.map").c_str());
        if (!copied) std::printf("  copy failed\n");
    }
    const double mib = static_cast<double>(newSize) / (1 << 20);
    std::printf("  copy into a card folder (with fsync): %.2f s, %.0f MiB/s\n", copySeconds,
                mib / copySeconds);
    // Each level gets a make child and then an apply child. The patch and the output are removed
    // afterwards, so the next level starts from the same files.
    for (const int level : levels) {
        const std::string patchPath = folder + "/patch";
        // self is this binary's path, so main's "make" branch handles this call. If make fails,
        // SizeOf reports 0 and the line is marked FAILED.
        const Run made = RunChild(self, {"make", oldPath, newPath, patchPath, std::to_string(level)});
        const uint64_t patchSize = SizeOf(patchPath);
        const Run applied = RunChild(self, {"apply", oldPath, patchPath, folder + "/out.map", digest});
        // As an example, a 2 MiB patch of a 1024 MiB file is 0.20 %, and 0.50 % of a 400 MiB
        // compressed file. A 2 s copy against a 4 s apply gives 0.50 of the copy speed.
        std::printf("  level %2d: patch %llu bytes = %.2f %% of the file, %.1f %% of the "
                    "compressed file; make %.1f s, peak %ld MiB%s; apply with MD5 %.2f s (%.0f MiB/s, %.2f "
                    "of the copy speed; %.2f s of CPU), peak %ld MiB%s\n",
                    level, static_cast<unsigned long long>(patchSize),
                    100.0 * static_cast<double>(patchSize) / static_cast<double>(newSize),
                    compressed ? 100.0 * static_cast<double>(patchSize) /
                                     static_cast<double>(compressed)
                               : 0.0,
                    made.seconds, made.peakKib / 1024, made.ok ? "" : " FAILED",
                    applied.seconds, mib / applied.seconds, copySeconds / applied.seconds,
                    applied.cpuSeconds, applied.peakKib / 1024, applied.ok ? "" : " FAILED");
        // The flush makes each level's line appear as soon as it is done, even when stdout is a
        // file or a pipe.
        std::fflush(stdout);
        ::unlink(patchPath.c_str());
        ::unlink((folder + "/out.map").c_str());
    }
    ::unlink(oldPath.c_str());
    ::unlink(newPath.c_str());
}

}  // namespace

// The child modes are recognised first, by argument count and first word. Any other command line
// is the measuring mode.
int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "make") == 0) {
        return Make(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    }
    if (argc == 5 && std::strcmp(argv[1], "pair") == 0) {  // pair OLD NEW MIB: the pair alone
        // A size that is not a number parses as 0 MiB.
        const uint64_t bytes = std::strtoull(argv[4], nullptr, 10) << 20;
        return bench::MapLikePair::Write(argv[2], bytes, 1) &&
                       bench::MapLikePair::Write(argv[3], bytes, 2)
                   ? 0
                   : 1;
    }
    if (argc == 6 && std::strcmp(argv[1], "apply") == 0) {
        return Apply(argv[2], argv[3], argv[4], argv[5]);
    }
    // Options apply in order and the last one wins: --level sets one level, --compare-levels sets
    // four, and every other argument is read as a size in MiB.
    std::vector<int> levels{update_server::PatchOptions::kDefaultLevel};
    std::vector<uint64_t> sizes;
    int compressedLevel = 19;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--level") == 0 && i + 1 < argc) {
            levels = {std::atoi(argv[++i])};
        } else if (std::strcmp(argv[i], "--compare-levels") == 0) {
            levels = {3, 9, 15, 19};
        } else if (std::strcmp(argv[i], "--compressed-level") == 0 && i + 1 < argc) {
            compressedLevel = std::atoi(argv[++i]);
        } else {
            sizes.push_back(std::strtoull(argv[i], nullptr, 10));
        }
    }
    if (sizes.empty()) sizes = {64, 1024};
    // mkdtemp replaces the six X's in place, so afterwards pattern holds the new folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "bench_deltaXXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    char self[4096] = {};
    // readlink does not add a terminating null. The zeroed buffer and the size minus one keep the
    // path null-terminated.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    for (const uint64_t size : sizes) Measure(self, pattern, size, levels, compressedLevel);
    // This also removes whatever a Measure call left behind when it returned early.
    std::filesystem::remove_all(pattern);
    return 0;
}
