// tov-device --root DIR [--profile FILE] [--listen HOST:PORT] [--key-file FILE] [--verbose]:
// makes a folder a navigator reachable through the Remote API until SIGINT or SIGTERM.

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "common/debug/LogSink.h"
#include "common/debug/StdErrSink.h"
#include "device/DeviceEnvironment.h"
#include "rapi/protocol/RapiWire.h"
#include "rapi/server/DeviceServer.h"

namespace {

constexpr char kUsage[] =
    "usage: tov-device --root DIR [--profile FILE] [--listen HOST:PORT] [--key-file FILE]\n"
    "                  [--verbose]\n"
    "  --root DIR          the device root folder: \"\\\" of the device\n"
    "  --profile FILE      the device profile: volumes, capacities, note_prj.dll\n"
    "  --listen HOST:PORT  address to listen on (default 127.0.0.1:990; port 0: a free one);\n"
    "                      an address other than loopback needs --key-file\n"
    "  --key-file FILE     the shared key every client proves before its first request\n"
    "  --verbose           log every request (operation, path, result)\n";

int UsageError(const std::string& message) {
    std::cerr << "tov-device: " << message << "\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    std::string profile;
    std::string keyFile;
    bool verbose = false;
    rapi::DeviceServer::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (argument == "--verbose") {
            verbose = true;
            continue;
        }
        if (i + 1 >= argc) return UsageError(argument + " needs a value");
        const std::string value = argv[++i];
        if (argument == "--root") {
            root = value;
        } else if (argument == "--profile") {
            profile = value;
        } else if (argument == "--key-file") {
            keyFile = value;
        } else if (argument == "--listen") {
            if (!rapi::ParseAddress(value, options.host, options.port)) {
                return UsageError("--listen expects HOST:PORT, e.g. 127.0.0.1:990");
            }
        } else {
            return UsageError("unknown argument '" + argument + "'");
        }
    }
    if (root.empty()) return UsageError("--root is required");

    common::debug::StdErrSink log("RYwc");
    common::debug::Attach(log, "DeviceServer", 3);
    common::debug::Attach(log, "DeviceConnection", 3);
    common::debug::Attach(log, "DeviceEnvironment", 3);
    common::debug::Attach(log, "DeviceRoot", 3);
    common::debug::Attach(log, "DeviceProfile", 3);
    common::debug::Attach(log, "DeviceProcess", 3);
    if (verbose) common::debug::Attach(log, "RapiRequest", 4);

    if (!keyFile.empty()) {
        std::string error;
        if (!rapi::LoadKeyFile(keyFile, options.key, error)) {
            std::cerr << "tov-device: " << error << "\n";
            return 1;
        }
    }
    // Device programs started by the server run on the same device: they find it in the
    // environment they inherit.
    std::error_code ignored;
    setenv(device::kDeviceRootVariable, std::filesystem::absolute(root, ignored).c_str(), 1);
    if (profile.empty()) {
        unsetenv(device::kDeviceProfileVariable);
    } else {
        setenv(device::kDeviceProfileVariable, std::filesystem::absolute(profile, ignored).c_str(),
               1);
    }
    const auto device = device::CurrentDevice();
    if (!device) {
        std::cerr << "tov-device: '" << root << "' with profile '" << profile
                  << "' is no device\n";
        return 1;
    }

    // Blocked before any thread starts, so that only the signal descriptor sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

    rapi::DeviceServer server(device, options);
    if (!server.Listen()) {
        std::cerr << "tov-device: " << server.Error() << "\n";
        return 1;
    }
    // Scripts and tests read the address from this line.
    std::cout << "tov-device: listening on " << server.Address() << std::endl;
    server.Serve(signalFd);
    rapi::ReapChildren();
    ::close(signalFd);
    return 0;
}
