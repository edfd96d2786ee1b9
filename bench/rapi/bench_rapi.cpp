// The Remote API through tov-device on loopback:
//  - copying one file to the device (RapiConnector::CopyToDevice) next to cp of the same file
//    on the same disk, in turns, best of five each, the ratio of their speeds (goal: 0.8) and
//    the processor time each side spent;
//  - the same copy to a server with a key, over its TLS channel, in turns with the plain copy,
//    and the ratio of their speeds (goal: 0.8);
//  - one whole deploy, run and read of "GetMountPoints" (goal: under 200 ms), median of ten.
// Usage: bench_rapi [size in MiB, default 512]

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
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

// Processor time of this process and of its ended children, in seconds.
double OwnCpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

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

    // cp and the device copy in turns (the machine's load changes), best of five each, with
    // the processor time each side spent.
    double cpBest = 1e9, rapiBest = 1e9, cpCpu = 0, clientCpu = 0, serverCpu = 0;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        const fs::path copy = scratch / "cp-copy.dat";
        fs::remove(copy);
        const double childrenBefore = OwnCpuSeconds(RUSAGE_CHILDREN);
        auto start = Clock::now();
        const std::string command = "cp '" + source + "' '" + copy.string() + "'";
        if (std::system(command.c_str()) != 0) return 1;
        cpBest = std::min(cpBest, Seconds(start));
        cpCpu += OwnCpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
        fs::remove(copy);

        // A new file, as cp's is: over an old one, ext4 writes the old one's data out at the
        // close (its guard for files replaced by truncation), which is no part of the link.
        fs::remove(root / "Storage Card" / "copy.dat");
        const double selfBefore = OwnCpuSeconds(RUSAGE_SELF);
        const double serverBefore = server.CpuSeconds();
        start = Clock::now();
        if (connector.CopyToDevice(Astring(source), u"\\Storage Card\\copy.dat") !=
            RapiConnector::kDone) {
            std::fprintf(stderr, "bench_rapi: the copy failed\n");
            return 1;
        }
        rapiBest = std::min(rapiBest, Seconds(start));
        clientCpu += OwnCpuSeconds(RUSAGE_SELF) - selfBefore;
        serverCpu += server.CpuSeconds() - serverBefore;
    }
    const double megabytes = static_cast<double>(mebibytes);
    std::printf("copy %zu MiB in turns, best of %d: cp %.3f s (%.0f MiB/s), CopyToDevice %.3f s "
                "(%.0f MiB/s), ratio %.2f of cp (goal 0.80); processor time per copy: cp %.3f s, "
                "client %.3f s, server %.3f s\n",
                mebibytes, kRounds, cpBest, megabytes / cpBest, rapiBest, megabytes / rapiBest,
                cpBest / rapiBest, cpCpu / kRounds, clientCpu / kRounds, serverCpu / kRounds);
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

    {
        // A server with a key: the same copy over TLS, taken in turns with the plain copy (the
        // machine's load changes), best of five each. Last: the address it sets is unset when
        // it ends.
        const fs::path keyRoot = scratch / "keyed-root";
        fs::create_directories(keyRoot);
        const fs::path keyFile = scratch / "key";
        if (std::system(("head -c 32 /dev/urandom | base64 > '" + keyFile.string() + "'").c_str()) !=
            0) {
            return 1;
        }
        rapi::testing::TovDeviceProcess keyed;
        rapi::testing::TovDeviceProcess::Options options;
        options.keyFile = keyFile;
        if (!keyed.Start(keyRoot, options)) {
            std::fprintf(stderr, "bench_rapi: tov-device with a key did not start\n");
            return 1;
        }
        double plainBest = 1e9, tlsBest = 1e9;
        rapi::testing::ScopedServerAddress keyedAddress(keyed.Address(), keyFile.string());
        // The TLS copies run on a thread of their own, over one connection as the wizard
        // keeps it, each when its turn comes.
        std::mutex turnLock;
        std::condition_variable turnChanged;
        int turnsGiven = 0, turnsDone = 0;
        double lastTls = -1;
        std::thread copier([&] {
            RapiConnector protectedConnector;
            const bool connected = protectedConnector.Connect();
            for (int round = 0; round < 5; ++round) {
                std::unique_lock guard(turnLock);
                turnChanged.wait(guard, [&] { return turnsGiven > round; });
                guard.unlock();
                double tls = -1;
                fs::remove(keyRoot / "Storage Card" / "copy.dat");
                const auto begin = Clock::now();
                if (connected && protectedConnector.CopyToDevice(
                                     Astring(source), u"\\Storage Card\\copy.dat") ==
                                     RapiConnector::kDone) {
                    tls = Seconds(begin);
                }
                guard.lock();
                lastTls = tls;
                ++turnsDone;
                turnChanged.notify_all();
            }
        });
        bool failed = false;
        const double plainCpuBefore = server.CpuSeconds();
        const double tlsCpuBefore = keyed.CpuSeconds();
        for (int round = 0; round < 5; ++round) {
            fs::remove(root / "Storage Card" / "copy.dat");
            const auto start = Clock::now();
            if (connector.CopyToDevice(Astring(source), u"\\Storage Card\\copy.dat") !=
                RapiConnector::kDone) {
                failed = true;
            }
            plainBest = std::min(plainBest, Seconds(start));
            std::unique_lock guard(turnLock);
            ++turnsGiven;
            turnChanged.notify_all();
            turnChanged.wait(guard, [&] { return turnsDone > round; });
            if (lastTls < 0) failed = true;
            tlsBest = std::min(tlsBest, lastTls);
        }
        copier.join();
        if (failed) {
            std::fprintf(stderr, "bench_rapi: a copy failed\n");
            return 1;
        }
        std::printf("copy %zu MiB in turns, best of five: plain %.3f s (%.0f MiB/s), over TLS "
                    "%.3f s (%.0f MiB/s), ratio %.2f of plain (goal 0.80); server processor time "
                    "per copy: plain %.3f s, TLS %.3f s\n",
                    mebibytes, plainBest, megabytes / plainBest, tlsBest, megabytes / tlsBest,
                    plainBest / tlsBest, (server.CpuSeconds() - plainCpuBefore) / 5,
                    (keyed.CpuSeconds() - tlsCpuBefore) / 5);
        keyed.Stop();
    }

    server.Stop();
    fs::remove_all(scratch);
    return 0;
}
