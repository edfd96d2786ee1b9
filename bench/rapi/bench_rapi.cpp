// The Remote API through tov-device on loopback:
//  - copying one file to the device (RapiConnector::CopyToDevice) next to cp of the same file
//    on the same disk, best of three runs each, and the ratio of their speeds (goal: 0.7);
//  - one whole deploy, run and read of "GetMountPoints" (goal: under 200 ms), median of ten.
// Usage: bench_rapi [size in MiB, default 512]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/BenchFiles.h"
#include "quorvalib/files/Afile.h"
#include "rapi/testing/TovDeviceProcess.h"
#include "tools/device_link/AgentClient.h"
#include "tools/device_link/RemoteApi.h"

namespace {

using bench::Clock;
using bench::MakeRandomFile;
using bench::Seconds;


namespace fs = std::filesystem;
}  // namespace

int main(int argc, char** argv) {
    const size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    std::string pattern = (fs::temp_directory_path() / "bench-rapi-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path scratch = pattern;
    const fs::path root = scratch / "root";
    fs::create_directories(root);
    const std::string source = (scratch / "source.dat").string();
    if (!MakeRandomFile(source, mebibytes)) {
        std::fprintf(stderr, "bench_rapi: cannot write %s\n", source.c_str());
        return 1;
    }

    rapi::testing::TovDeviceProcess server;
    if (!server.Start(root)) {
        std::fprintf(stderr, "bench_rapi: tov-device did not start\n");
        return 1;
    }
    rapi::testing::ScopedServerAddress address(server.Address());
    SetRemoteApiLibrary(TOV_RAPI_LIBRARY);
    LoadRemoteApi();
    RapiConnector connector;
    if (!connector.Connect()) {
        std::fprintf(stderr, "bench_rapi: cannot connect\n");
        return 1;
    }

    double cpBest = 1e9, rapiBest = 1e9;
    for (int run = 0; run < 3; ++run) {
        const fs::path copy = scratch / "cp-copy.dat";
        fs::remove(copy);
        auto start = Clock::now();
        const std::string command = "cp '" + source + "' '" + copy.string() + "'";
        if (std::system(command.c_str()) != 0) return 1;
        cpBest = std::min(cpBest, Seconds(start));
        fs::remove(copy);

        start = Clock::now();
        if (connector.CopyToDevice(Astring(source), u"\\Storage Card\\copy.dat") !=
            RapiConnector::kDone) {
            std::fprintf(stderr, "bench_rapi: the copy failed\n");
            return 1;
        }
        rapiBest = std::min(rapiBest, Seconds(start));
    }
    const double megabytes = static_cast<double>(mebibytes);
    std::printf("copy %zu MiB: cp %.3f s (%.0f MiB/s), CopyToDevice %.3f s (%.0f MiB/s), "
                "ratio %.2f of cp (goal 0.70)\n",
                mebibytes, cpBest, megabytes / cpBest, rapiBest, megabytes / rapiBest,
                cpBest / rapiBest);
    fs::remove_all(root / "Storage Card");

    std::vector<double> rounds;
    AgentClient client;
    if (!client.connector->Connect()) return 1;
    for (int run = 0; run < 10; ++run) {
        const auto start = Clock::now();
        client.agentInstalled = DeployAgent(*client.connector);
        std::vector<MountPoint> mountPoints;
        if (QueryMountPoints(client, mountPoints) != AgentClient::kAnswered ||
            mountPoints.empty()) {
            std::fprintf(stderr, "bench_rapi: GetMountPoints failed\n");
            return 1;
        }
        rounds.push_back(Seconds(start) * 1000);
    }
    std::sort(rounds.begin(), rounds.end());
    std::printf("deploy, run and read GetMountPoints: median %.1f ms, best %.1f ms, worst %.1f ms "
                "(goal under 200 ms)\n",
                rounds[rounds.size() / 2], rounds.front(), rounds.back());

    server.Stop();
    fs::remove_all(scratch);
    return 0;
}
