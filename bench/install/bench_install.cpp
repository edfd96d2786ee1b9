// An installation of several packages onto a device over two slow links, next to the slower of
// the two alone: `tovctl --device install` of 4 packages of 64 MiB from an update server reached
// through a link of R MB/s, onto a tov-device reached through a link of W MB/s (both links are
// relays of this program, each a token bucket), for R = W and R = 2 W. Beside each installation:
// the download alone (curl of the same files through the same link) and the writing alone (the
// downloaded files copied to the device through the same link). An installation that writes
// each package while the next one downloads takes little more than the slower of the two
// (goal: at most 1.3 times it for R = W); one that downloads everything first takes their sum.
//
//   bench_install [W in MB/s=40] [MiB per package=64] [packages=4] [folder=current folder]
//
// MB is 10^6 bytes. The defaults take about a minute.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/BenchFiles.h"
#include "bench/common/RunProgram.h"
#include "bench/common/ThrottledRelay.h"
#include "quorvalib/files/Afile.h"
#include "rapi/testing/TovDeviceProcess.h"
#include "tools/device_link/RapiConnector.h"
#include "tools/device_link/RemoteApi.h"
#include "tools/update_server/UpdateServer.h"

namespace {

using bench::Clock;
using bench::RunProgram;
using bench::Seconds;

namespace fs = std::filesystem;

std::string PackageName(int index) { return "pack" + std::to_string(index + 1); }

struct Times {
    double install = 0;
    double download = 0;
    double write = 0;
};

// One installation and the two links alone, with the update server behind a relay of
// `readRate` and the device behind one of `writeRate` (bytes a second). False when a step
// failed (said on standard error).
bool Measure(const fs::path& base, const fs::path& repository, const fs::path& root,
             const rapi::testing::TovDeviceProcess& device, int packages, uint64_t size,
             double readRate, double writeRate, Times& times) {
    bench::ThrottledRelay download(readRate);
    bench::ThrottledRelay link(writeRate);
    update_server::UpdateServer server(repository.string());
    const std::string url = "http://127.0.0.1:" + std::to_string(download.Port());
    // The catalogue names the files at the relay's address, so they come through it too.
    server.SetPublicUrl(url);
    if (download.Port() == 0 || link.Port() == 0 || !server.Start("127.0.0.1", 0)) {
        std::fprintf(stderr, "bench_install: no relay or update server: %s\n",
                     server.Error().c_str());
        return false;
    }
    download.Start(server.Port());
    link.Start(std::stoi(device.Address().substr(device.Address().rfind(':') + 1)));
    rapi::testing::ScopedServerAddress address(link.Address());

    const fs::path work = base / "work";
    fs::remove_all(work);
    fs::remove_all(root / "Storage Card");
    fs::create_directories(root / "Storage Card");
    const std::vector<std::string> tovctl = {TOVCTL_PROGRAM, "--data", work.string(),
                                             "--server", url + "/", "--device", "--volume",
                                             "\\Storage Card\\"};
    const auto run = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = tovctl;
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunProgram(argv) == 0;
    };
    if (!run({"sync"})) {
        std::fprintf(stderr, "bench_install: tovctl sync failed\n");
        return false;
    }
    std::vector<std::string> install = {"install"};
    for (int i = 0; i < packages; ++i) install.push_back(PackageName(i));
    auto start = Clock::now();
    if (!run(install)) {
        std::fprintf(stderr, "bench_install: tovctl install failed\n");
        return false;
    }
    times.install = Seconds(start);
    for (int i = 0; i < packages; ++i) {
        const fs::path installed =
            root / "Storage Card/Quorva GPS Navigation" / (PackageName(i) + ".map");
        std::error_code error;
        if (fs::file_size(installed, error) != size) {
            std::fprintf(stderr, "bench_install: %s is not installed whole\n",
                         installed.string().c_str());
            return false;
        }
    }

    const fs::path downloads = base / "downloads";
    fs::remove_all(downloads);
    fs::create_directories(downloads);
    std::vector<std::string> curl = {"curl", "-s", "-f"};
    for (int i = 0; i < packages; ++i) {
        const std::string name = PackageName(i);
        curl.insert(curl.end(), {"-o", (downloads / (name + ".map")).string(),
                                 url + "/files/" + name + "/1.0/" + name + ".map"});
    }
    start = Clock::now();
    if (RunProgram(curl) != 0) {
        std::fprintf(stderr, "bench_install: curl failed\n");
        return false;
    }
    times.download = Seconds(start);

    RapiConnector connector;
    if (!connector.Connect()) {
        std::fprintf(stderr, "bench_install: cannot connect to the device\n");
        return false;
    }
    start = Clock::now();
    for (int i = 0; i < packages; ++i) {
        const std::string name = PackageName(i);
        const std::u16string target = u"\\Storage Card\\alone\\" +
                                      std::u16string(name.begin(), name.end()) + u".map";
        if (connector.CopyToDevice(Astring((downloads / (name + ".map")).string()), target) !=
            RapiConnector::kDone) {
            std::fprintf(stderr, "bench_install: copying to the device failed\n");
            return false;
        }
    }
    times.write = Seconds(start);
    fs::remove_all(downloads);
    server.Stop();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const double writeMBs = argc > 1 ? std::atof(argv[1]) : 40;
    const uint64_t mebibytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64;
    const int packages = argc > 3 ? std::max(1, std::atoi(argv[3])) : 4;
    const fs::path folder = argc > 4 ? fs::path(argv[4]) : fs::current_path();
    if (writeMBs <= 0 || mebibytes == 0) {
        std::fprintf(stderr, "usage: bench_install [W MB/s] [MiB per package] [packages] "
                             "[folder]\n");
        return 2;
    }
    const uint64_t size = mebibytes << 20;
    const fs::path base = folder / "bench_install";
    fs::remove_all(base);
    const fs::path repository = base / "repository";
    const fs::path root = base / "root";
    fs::create_directories(root);
    fs::create_directories(repository);
    std::ofstream(repository / "repository.ini") << "[repository]\nplatforms = wince\n";
    for (int i = 0; i < packages; ++i) {
        const std::string name = PackageName(i);
        const fs::path at = repository / name / "1.0";
        fs::create_directories(at);
        std::ofstream(at / "package.ini") << "[package]\nname = " << name
                                          << "\nversion = 1.0\ntype = map\n[file]\npath = "
                                          << name << ".map\n";
        if (!bench::MakeRandomFile((at / (name + ".map")).string(), mebibytes)) {
            std::fprintf(stderr, "bench_install: cannot write the packages in %s\n",
                         base.string().c_str());
            return 1;
        }
    }
    rapi::testing::TovDeviceProcess device;
    if (!device.Start(root)) {
        std::fprintf(stderr, "bench_install: tov-device did not start\n");
        return 1;
    }
    SetRemoteApiLibrary(TOV_RAPI_LIBRARY);

    bool ok = true;
    for (const int ratio : {1, 2}) {
        const double readMBs = ratio * writeMBs;
        Times times;
        if (!Measure(base, repository, root, device, packages, size, readMBs * 1e6,
                     writeMBs * 1e6, times)) {
            ok = false;
            break;
        }
        const double slower = std::max(times.download, times.write);
        std::printf("install %d x %llu MiB, R = %.0f MB/s, W = %.0f MB/s: installation %.1f s, "
                    "download alone %.1f s, writing alone %.1f s, ratio %.2f of the slower "
                    "(goal <= 1.30 for R = W)\n",
                    packages, static_cast<unsigned long long>(mebibytes), readMBs, writeMBs,
                    times.install, times.download, times.write, times.install / slower);
        std::fflush(stdout);
    }
    device.Stop();
    fs::remove_all(base);
    return ok ? 0 : 1;
}
