// Install targets, measured next to the system's own tools:
//   copy     CopyLocalFile of a large file next to `cp` of the same file on the same disk
//            (goal: at least 0.9 of cp's throughput).
//   device   `tovctl --device install` of one package with one large file, from an update
//            server and onto a tov-device volume in this machine, next to what it must do at
//            least: `curl -o` of the file, `md5sum` of it and a copy of it to the device
//            through the same server (goal: at least 0.8 of that pace).
//
//   update   `tovctl --target install` replacing an installed map on a card folder with a new
//            version of the same size (staged next to it, the card's database committed,
//            renamed into place), next to `curl -o` + `md5sum` + `cp` of the new file onto the
//            card (goal: at least 0.8 of that pace).
//
//   fullcard the same update onto a card (a tmpfs) with room for one version only, so the
//            old one waits on the computer, next to the same update onto a card (a tmpfs)
//            with room for both: the ratio of their times (the read-back should cost at most
//            one more pass over the old file). Needs the right to mount a tmpfs.
//
//   bench_targets copy [MiB=512] [rounds=3] [folder=current folder]
//   bench_targets device [MiB=256] [rounds=3] [folder=current folder]
//   bench_targets update [MiB=512] [rounds=3] [folder=current folder]
//   bench_targets fullcard [MiB=256] [rounds=3] [folder=current folder]
//
// Rounds alternate between the two so that both see the same cache and disk state; the best
// round of each counts.

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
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

#include "bench/common/BenchFiles.h"
#include "bench/common/RunProgram.h"
#include "rapi/testing/TovDeviceProcess.h"
#include "tools/device_link/RapiConnector.h"
#include "tools/device_link/RemoteApi.h"
#include "tools/install_target/CopyLocalFile.h"
#include "tools/update_server/UpdateServer.h"

namespace {

using bench::Clock;
using bench::MakeRandomFile;
using bench::RunProgram;
using bench::Seconds;

namespace fs = std::filesystem;

int BenchCopy(uint64_t mebibytes, int rounds, const std::string& folder) {
    const uint64_t size = mebibytes * 1024 * 1024;
    const std::string source = folder + "/bench_targets_source.bin";
    const std::string ours = folder + "/bench_targets_ours.bin";
    const std::string theirs = folder + "/bench_targets_cp.bin";
    if (!MakeRandomFile(source, mebibytes)) {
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

// One large package served by an update server, installed onto the card volume of a
// tov-device by tovctl, against the same three steps done by hand.
int BenchDevice(uint64_t mebibytes, int rounds, const std::string& folder) {
    const uint64_t size = mebibytes * 1024 * 1024;
    const fs::path base = fs::path(folder) / "bench_targets_device";
    fs::remove_all(base);
    const fs::path repository = base / "repository";
    const fs::path root = base / "root";
    fs::create_directories(repository / "big/1.0");
    fs::create_directories(root / "Storage Card");
    std::ofstream(repository / "repository.ini") << "[repository]\nplatforms = wince\n";
    std::ofstream(repository / "big/1.0/package.ini")
        << "[package]\nname = big\nversion = 1.0\ntype = map\n[file]\npath = big.map\n";
    if (!MakeRandomFile((repository / "big/1.0/big.map").string(), mebibytes)) return 1;

    update_server::UpdateServer server(repository.string());
    if (!server.Start("127.0.0.1", 0)) {
        std::fprintf(stderr, "bench_targets: update server: %s\n", server.Error().c_str());
        return 1;
    }
    rapi::testing::TovDeviceProcess device;
    if (!device.Start(root)) {
        std::fprintf(stderr, "bench_targets: tov-device did not start\n");
        return 1;
    }
    rapi::testing::ScopedServerAddress address(device.Address());
    SetRemoteApiLibrary(TOV_RAPI_LIBRARY);
    const std::string url = server.BaseUrl() + "/";
    const std::string fileUrl = url + "files/big/1.0/big.map";
    const fs::path work = base / "work";
    const std::vector<std::string> tovctl = {TOVCTL_PROGRAM, "--data", work.string(),
                                             "--server", url, "--device", "--volume",
                                             "\\Storage Card\\"};
    const auto run = [&](std::vector<std::string> arguments) {
        std::vector<std::string> argv = tovctl;
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunProgram(argv) == 0;
    };

    double best = 1e30;
    double bestHand = 1e30;
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(work);
        fs::remove_all(root / "Storage Card");
        fs::create_directories(root / "Storage Card");
        if (!run({"sync"})) return 1;
        auto start = Clock::now();
        if (!run({"install", "big"})) {
            std::fprintf(stderr, "bench_targets: tovctl install failed\n");
            return 1;
        }
        best = std::min(best, Seconds(start));

        const std::string copy = (base / "by-hand.map").string();
        start = Clock::now();
        if (RunProgram({"curl", "-s", "-f", "-o", copy, fileUrl}) != 0 ||
            RunProgram({"sh", "-c", "md5sum '" + copy + "' > /dev/null"}) != 0) {
            std::fprintf(stderr, "bench_targets: curl or md5sum failed\n");
            return 1;
        }
        RapiConnector connector;
        if (!connector.Connect() ||
            connector.CopyToDevice(Astring(copy), u"\\Storage Card\\by-hand.map") !=
                RapiConnector::kDone) {
            std::fprintf(stderr, "bench_targets: copy through the device server failed\n");
            return 1;
        }
        bestHand = std::min(bestHand, Seconds(start));
        fs::remove(copy);
    }
    const bool installed =
        fs::file_size(root / "Storage Card/Quorva GPS Navigation/big.map") == size;
    device.Stop();
    server.Stop();
    fs::remove_all(base);
    const double mib = static_cast<double>(mebibytes);
    std::printf("device install %llu MiB: tovctl %.2f s (%.0f MiB/s), curl + md5sum + copy "
                "%.2f s (%.0f MiB/s), ratio %.2f (goal >= 0.8)%s\n",
                static_cast<unsigned long long>(mebibytes), best, mib / best, bestHand,
                mib / bestHand, bestHand / best, installed ? "" : " NOT INSTALLED");
    return installed ? 0 : 1;
}

// One map of `mebibytes` in version 1.0 installed on a card folder, then updated to 2.0.
int BenchUpdate(uint64_t mebibytes, int rounds, const std::string& folder) {
    const uint64_t size = mebibytes * 1024 * 1024;
    const fs::path base = fs::path(folder) / "bench_targets_update";
    fs::remove_all(base);
    const fs::path repository = base / "repository";
    const fs::path spare = base / "spare";  // 2.0 waits here until the update
    const fs::path card = base / "card";
    fs::create_directories(repository / "big/1.0");
    fs::create_directories(spare / "2.0");
    std::ofstream(repository / "repository.ini") << "[repository]\nplatforms = wince\n";
    for (const char* version : {"1.0", "2.0"}) {
        const fs::path at = std::string(version) == "1.0" ? repository / "big/1.0" : spare / "2.0";
        std::ofstream(at / "package.ini")
            << "[package]\nname = big\nversion = " << version
            << "\ntype = map\n[file]\npath = big.map\ndstdir = maps\n";
        if (!MakeRandomFile((at / "big.map").string(), mebibytes)) return 1;
    }
    update_server::UpdateServer server(repository.string());
    if (!server.Start("127.0.0.1", 0)) {
        std::fprintf(stderr, "bench_targets: update server: %s\n", server.Error().c_str());
        return 1;
    }
    setenv("TOV_EXTRA_DRIVES", card.c_str(), 1);
    const std::string url = server.BaseUrl() + "/";
    const std::string fileUrl = url + "files/big/2.0/big.map";
    const fs::path work = base / "work";
    const auto run = [&](std::vector<std::string> arguments) {
        std::vector<std::string> argv = {TOVCTL_PROGRAM, "--data", work.string(), "--server",
                                         url, "--target", card.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunProgram(argv) == 0;
    };
    const fs::path installed = card / "Quorva GPS Navigation/maps/big.map";
    double best = 1e30;
    double bestHand = 1e30;
    double bestFirst = 1e30;  // the plain installation of 1.0, for comparison
    bool whole = true;
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(work);
        fs::remove_all(card);
        fs::create_directories(card);
        if (fs::exists(repository / "big/2.0")) fs::rename(repository / "big/2.0", spare / "2.0");
        if (!run({"sync"})) return 1;
        ::sync();
        auto first = Clock::now();
        if (!run({"install", "big"})) {
            std::fprintf(stderr, "bench_targets: installing 1.0 failed\n");
            return 1;
        }
        bestFirst = std::min(bestFirst, Seconds(first));
        fs::rename(spare / "2.0", repository / "big/2.0");
        if (!run({"sync"})) return 1;
        ::sync();
        auto start = Clock::now();
        if (!run({"install", "big"})) {
            std::fprintf(stderr, "bench_targets: tovctl update failed\n");
            return 1;
        }
        best = std::min(best, Seconds(start));
        whole = whole && fs::file_size(installed) == size;

        const std::string copy = (base / "by-hand.map").string();
        ::sync();
        start = Clock::now();
        if (RunProgram({"curl", "-s", "-f", "-o", copy, fileUrl}) != 0 ||
            RunProgram({"sh", "-c", "md5sum '" + copy + "' > /dev/null"}) != 0 ||
            RunProgram({"cp", copy, (card / "by-hand.map").string()}) != 0) {
            std::fprintf(stderr, "bench_targets: curl, md5sum or cp failed\n");
            return 1;
        }
        bestHand = std::min(bestHand, Seconds(start));
        fs::remove(copy);
    }
    server.Stop();
    fs::remove_all(base);
    const double mib = static_cast<double>(mebibytes);
    std::printf("card update %llu MiB: tovctl %.2f s (%.0f MiB/s), curl + md5sum + cp %.2f s "
                "(%.0f MiB/s), ratio %.2f (goal >= 0.8); plain installation %.2f s, ratio %.2f%s\n",
                static_cast<unsigned long long>(mebibytes), best, mib / best, bestHand,
                mib / bestHand, bestHand / best, bestFirst, bestHand / bestFirst,
                whole ? "" : " NOT INSTALLED");
    return whole ? 0 : 1;
}

// tovctl updating a map of `mebibytes` on a tmpfs card of `cardMiB`; the best time, or < 0.
double TimeCardUpdate(uint64_t mebibytes, uint64_t cardMiB, int rounds, const fs::path& base) {
    const fs::path repository = base / "repository";
    const fs::path spare = base / "spare";
    const fs::path card = base / "card";
    const fs::path work = base / "work";
    fs::create_directories(card);
    const std::string size = "size=" + std::to_string(cardMiB) + "m";
    if (mount("benchcard", card.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        std::perror("bench_targets: mounting a tmpfs card");
        return -1;
    }
    update_server::UpdateServer server(repository.string());
    if (!server.Start("127.0.0.1", 0)) return -1;
    setenv("TOV_EXTRA_DRIVES", card.c_str(), 1);
    const std::string url = server.BaseUrl() + "/";
    const auto run = [&](std::vector<std::string> arguments) {
        std::vector<std::string> argv = {TOVCTL_PROGRAM, "--data", work.string(), "--server",
                                         url, "--target", card.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunProgram(argv) == 0;
    };
    double best = 1e30;
    for (int round = 0; round < rounds && best > 0; ++round) {
        fs::remove_all(work);
        for (const auto& entry : fs::directory_iterator(card)) fs::remove_all(entry.path());
        if (fs::exists(repository / "big/2.0")) fs::rename(repository / "big/2.0", spare / "2.0");
        if (!run({"sync"}) || !run({"install", "big"})) best = -1;
        fs::rename(spare / "2.0", repository / "big/2.0");
        if (best < 0 || !run({"sync"})) break;
        ::sync();
        const auto start = Clock::now();
        if (!run({"install", "big"})) {
            best = -1;
            break;
        }
        best = std::min(best, Seconds(start));
        if (fs::file_size(card / "Quorva GPS Navigation/maps/big.map") != mebibytes << 20) {
            best = -1;
        }
    }
    server.Stop();
    umount2(card.c_str(), MNT_DETACH);
    return best;
}

int BenchFullCard(uint64_t mebibytes, int rounds, const std::string& folder) {
    const fs::path base = fs::path(folder) / "bench_targets_fullcard";
    fs::remove_all(base);
    fs::create_directories(base / "repository/big/1.0");
    fs::create_directories(base / "spare/2.0");
    std::ofstream(base / "repository/repository.ini") << "[repository]\nplatforms = wince\n";
    for (const char* version : {"1.0", "2.0"}) {
        const fs::path at = std::string(version) == "1.0" ? base / "repository/big/1.0"
                                                          : base / "spare/2.0";
        std::ofstream(at / "package.ini")
            << "[package]\nname = big\nversion = " << version
            << "\ntype = map\n[file]\npath = big.map\ndstdir = maps\n";
        if (!MakeRandomFile((at / "big.map").string(), mebibytes)) return 1;
    }
    // Room for both versions with some to spare, and room for one and a half.
    const double both = TimeCardUpdate(mebibytes, mebibytes * 5 / 2, rounds, base);
    const double one = TimeCardUpdate(mebibytes, mebibytes * 3 / 2, rounds, base);
    fs::remove_all(base);
    if (both < 0 || one < 0) {
        std::fprintf(stderr, "bench_targets: an update failed\n");
        return 1;
    }
    const double mib = static_cast<double>(mebibytes);
    std::printf("card update %llu MiB: beside the old version %.2f s (%.0f MiB/s); through the "
                "computer (card too small for both) %.2f s (%.0f MiB/s), ratio %.2f\n",
                static_cast<unsigned long long>(mebibytes), both, mib / both, one, mib / one,
                one / both);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "copy";
    const uint64_t mebibytes =
        argc > 2 ? std::strtoull(argv[2], nullptr, 10)
                  : (what == "device" || what == "fullcard" ? 256 : 512);
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const std::string folder = argc > 4 ? argv[4] : fs::current_path().string();
    if (what == "copy") return BenchCopy(mebibytes, rounds, folder);
    if (what == "device") return BenchDevice(mebibytes, rounds, folder);
    if (what == "update") return BenchUpdate(mebibytes, rounds, folder);
    if (what == "fullcard") return BenchFullCard(mebibytes, rounds, folder);
    std::fprintf(stderr,
                 "usage: bench_targets copy|device|update|fullcard [MiB] [rounds] [folder]\n");
    return 2;
}
