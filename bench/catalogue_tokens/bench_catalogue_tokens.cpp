// Parse time and peak memory for catalogues holding one very long token: an attribute and a
// description of 1, 8 and 64 MiB (sizes in MiB may be given instead).
//
//   bench_catalogue_tokens [MiB ...]
//
// The time should grow with the size, not with its square; the peak memory should stay a small
// multiple of the catalogue's size.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "updaterlib/PackageParser.h"

namespace {

using Clock = std::chrono::steady_clock;

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void Write(const std::string& path, const std::string& head, size_t size, const std::string& tail) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head;
    const std::string block(1 << 20, 'a');
    for (size_t left = size; left > 0;) {
        const size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
    out << tail;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<size_t>(std::atol(argv[i])));
    if (sizes.empty()) sizes = {1, 8, 64};
    const std::filesystem::path root = std::filesystem::temp_directory_path() /
                                       ("bench_tokens_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    std::printf("%-12s %8s %10s %14s\n", "token", "MiB", "seconds", "peak RSS MiB");
    for (const char* kind : {"attribute", "description"}) {
        for (const size_t mib : sizes) {
            const std::string path = (root / "updates.xml").string();
            const std::string open = "<updates version=\"1\"><packages>";
            if (std::string(kind) == "attribute") {
                Write(path, open + "<package name=\"", mib << 20,
                      "\" version=\"1\"/></packages></updates>");
            } else {
                Write(path, open + "<package name=\"p\" version=\"1\"><description>", mib << 20,
                      "</description></package></packages></updates>");
            }
            std::fflush(stdout);
            // Each parse in its own process, so its peak memory is its own.
            const pid_t child = ::fork();
            if (child == 0) {
                updaterlib::PackageParser parser;
                const auto start = Clock::now();
                const bool ok = parser.Parse(path);
                const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
                std::printf("%-12s %8zu %10.3f %14.1f%s\n", kind, mib, seconds,
                            PeakKiB() / 1024.0,
                            ok && parser.GetPackages().size() == 1 ? "" : "  (not parsed)");
                std::fflush(stdout);
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
        }
    }
    std::filesystem::remove_all(root);
    return 0;
}
