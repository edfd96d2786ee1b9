// Catalogue requests per second that the update server answers for a repository of many
// packages, with several clients asking at once (each on its own keep-alive connection), as on
// the evening a map release comes out. Also the time of the first answer after a change.
//
//   bench_update_server [packages=10000] [clients=8] [seconds=10] [folder]
//
// With a folder the repository is kept in folder/bench-repository and reused by the next run
// of the same size (writing 10,000 packages takes a while); without one it is a temporary one.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/update_server/UpdateServer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A repository of `count` map packages in 100 groups, each package one small file, with Czech
// and English names.
void MakeRepository(const fs::path& root, int count) {
    std::string groups = "[repository]\nplatforms = wince\n";
    for (int g = 0; g < 100; ++g) {
        groups += "[group region" + std::to_string(g) + "]\ntype = map\ndisplay-name = Region " +
                  std::to_string(g) + "\ndisplay-name.cs = Oblast " + std::to_string(g) + "\n";
    }
    fs::create_directories(root);
    Write(root / "repository.ini", groups);
    for (int i = 0; i < count; ++i) {
        const std::string name = "map-" + std::to_string(i);
        const fs::path folder = root / "maps" / std::to_string(i / 100) / name;
        fs::create_directories(folder);
        Write(folder / "package.ini",
              "[package]\nname = " + name + "\nversion = 1." + std::to_string(i % 7) +
                  "\ntype = map\ngroups = region" + std::to_string(i % 100) +
                  "\ndisplay-name = Map " + std::to_string(i) + "\ndisplay-name.cs = Mapa " +
                  std::to_string(i) + "\ndescription = Road map number " + std::to_string(i) +
                  "\nmap = 1A OS 2011\n[file]\npath = " + name + ".map\ndstdir = maps\n");
        Write(folder / (name + ".map"), "map data " + std::to_string(i));
    }
}

struct Load {
    uint64_t requests = 0;
    uint64_t failures = 0;
    uint64_t bytes = 0;
    double seconds = 0;
};

Load Measure(int port, int clients, double seconds, const std::string& target) {
    std::atomic<uint64_t> requests{0};
    std::atomic<uint64_t> failures{0};
    std::atomic<uint64_t> bytes{0};
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_read_timeout(120, 0);
            while (Clock::now() < end) {
                auto result = client.Get(target);
                if (result && result->status == 200) {
                    ++requests;
                    bytes += result->body.size();
                } else {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    return {requests.load(), failures.load(), bytes.load(), Seconds(start)};
}

}  // namespace

int main(int argc, char** argv) {
    const int packages = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int clients = argc > 2 ? std::atoi(argv[2]) : 8;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 10;
    const fs::path root = argc > 4 ? fs::path(argv[4]) / "bench-repository"
                                   : fs::temp_directory_path() / ("bench-repository-" +
                                                                  std::to_string(::getpid()));
    if (packages < 1 || clients < 1 || seconds <= 0) {
        std::fprintf(stderr, "usage: bench_update_server [packages] [clients] [seconds] [folder]\n");
        return 2;
    }
    const bool keep = argc > 4;
    const fs::path marker = root / "maps" / "added" / "package.ini";
    const fs::path size = root / ".packages";
    std::ifstream sizeFile(size);
    int written = 0;
    sizeFile >> written;
    auto start = Clock::now();
    if (keep && written == packages) {
        fs::remove_all(marker.parent_path());
        std::printf("repository: %d packages reused\n", packages);
    } else {
        fs::remove_all(root);
        MakeRepository(root, packages);
        Write(size, std::to_string(packages));
        std::printf("repository: %d packages written in %.1f s\n", packages, Seconds(start));
    }

    update_server::UpdateServer server(root.string());
    start = Clock::now();
    if (!server.Start("127.0.0.1", 0)) {
        std::fprintf(stderr, "the server did not start: %s\n", server.Error().c_str());
        return 1;
    }
    std::printf("server: catalogue built in %.1f s\n", Seconds(start));

    const std::string target = "/catalogue?platform=wince&appversion=&installer=1.0&"
                               "installer_platform=linux&brand=1&lang=1029";
    httplib::Client client("127.0.0.1", server.Port());
    client.set_read_timeout(120, 0);
    start = Clock::now();
    auto first = client.Get(target);
    std::printf("first request: %.3f s, %.1f MiB\n", Seconds(start),
                first ? first->body.size() / 1048576.0 : 0.0);

    const Load load = Measure(server.Port(), clients, seconds, target);
    std::printf("%d clients for %.1f s: %llu catalogues (%llu failed), %.1f requests/s, "
                "%.1f MiB/s\n",
                clients, load.seconds, static_cast<unsigned long long>(load.requests),
                static_cast<unsigned long long>(load.failures), load.requests / load.seconds,
                load.bytes / load.seconds / 1048576.0);

    // A publisher adds a package: the next answer includes it.
    const fs::path added = root / "maps" / "added";
    fs::create_directories(added);
    Write(added / "package.ini",
          "[package]\nname = added\nversion = 1\ntype = map\n[file]\npath = added.map\n");
    Write(added / "added.map", "added");
    start = Clock::now();
    auto result = client.Get(target);
    const bool seen = result && result->body.find("name=\"added\"") != std::string::npos;
    std::printf("first answer after a change: %.3f s (%s)\n", Seconds(start),
                seen ? "includes the new package" : "WITHOUT the new package");

    server.Stop();
    if (keep) {
        fs::remove_all(added);
    } else {
        fs::remove_all(root);
    }
    return load.failures == 0 && seen ? 0 : 1;
}
