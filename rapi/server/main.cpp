// tov-device --root DIR [options]: makes a folder a navigator reachable through the Remote API
// until SIGINT or SIGTERM (rapi/README.md).

#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/debug/Log.h"
#include "common/debug/LogSink.h"
#include "common/debug/StdErrSink.h"
#include "device/DeviceEnvironment.h"
#include "device/ProcessApi.h"
#include "rapi/protocol/RapiWire.h"
#include "rapi/server/DeviceServer.h"
#include "rapi/server/ProgramAllowList.h"
#include "rapi/server/ServerLimits.h"

// Channel for the server's own messages; the Attach calls further down route it to standard error
// like the other channels.
TOV_DEFINE_LOG_CHANNEL(TovDevice);

namespace {

// Printed with every usage error and by --help; the defaults in brackets repeat those of
// ServerLimits and must follow them when those change.
constexpr char kUsage[] =
    "usage: tov-device --root DIR [--profile FILE] [--listen HOST:PORT] [--key-file FILE]\n"
    "                  [--allow-program FILE]... [--user NAME] [limits] [--verbose]\n"
    "  --root DIR            the device root folder: \"\\\" of the device\n"
    "  --profile FILE        the device profile: volumes, capacities, note_prj.dll\n"
    "  --listen HOST:PORT    address to listen on (default 127.0.0.1:990; port 0: a free one);\n"
    "                        an address other than loopback needs --key-file\n"
    "  --key-file FILE       the shared key every client proves before its first request\n"
    "  --allow-program FILE  SHA-256 digests (sha256sum format) of further programs that\n"
    "                        CeCreateProcess may start (read again at every start); the\n"
    "                        agent of this build always may\n"
    "  --user NAME           started as root: serve as this account once the port is bound\n"
    "  --verbose             log every request (operation, path, result)\n"
    "limits (defaults in brackets):\n"
    "  --max-connections N        connections at once [64]\n"
    "  --max-unauthenticated N    of them still proving the key [16]\n"
    "  --max-unauthenticated-per-source N\n"
    "                             of those, from one address (IPv6: one /64) [4]\n"
    "  --max-handles N            open handles per connection [1024]\n"
    "  --max-searches N           open searches per connection [16]\n"
    "  --max-search-memory BYTES  memory of the searches of a connection [8388608]\n"
    "  --max-descriptors N        descriptors of the server (lowers the process limit)\n"
    "                             [the process's hard limit]\n"
    "  --proof-timeout SECONDS    to prove the key, from the connection's start [10]\n"
    "  --idle-timeout SECONDS     a connection without a request is closed [300]\n";

// Exit code 2 marks a command-line error, apart from 1 for a failure at start-up and 0 for a
// normal end or --help.
int UsageError(const std::string& message) {
    std::cerr << "tov-device: " << message << "\n" << kUsage;
    return 2;
}

// Only plain decimal digits pass, so a sign, spaces, hex or an empty value are refused. Fifteen
// digits at most keeps std::stoull far from overflow. `value` is written even when it is then
// refused for being below `minimum`: "0" with minimum 1 stores 0 and returns false.
bool ParseCount(const std::string& text, size_t& value, size_t minimum = 1) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 15) {
        return false;
    }
    value = std::stoull(text);
    return value >= minimum;
}

// Sets the descriptor limit (`wanted`, else the hard limit) and gives what holds.
size_t SetDescriptorLimit(size_t wanted) {
    rlimit limit{};
    // With the limit unknown, 1024 is assumed as the descriptor budget for the share computed from
    // it.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    rlim_t target = limit.rlim_max;
    // A wanted value above a finite hard limit cannot be set, so the hard limit is kept instead; 0
    // (no --max-descriptors) also takes the hard limit.
    if (wanted > 0 && (limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max)) {
        target = wanted;
    }
    // An unlimited hard limit still needs a finite number to split between connections.
    if (target == RLIM_INFINITY) target = 1 << 20;
    limit.rlim_cur = target;
    // If the new limit is refused, the current one is read back so the return value is what really
    // holds.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::getrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<size_t>(limit.rlim_cur);
}

// Switches to `user` for good: groups, group, user. False with a message.
bool DropPrivileges(const std::string& user, std::string& error) {
    const passwd* account = ::getpwnam(user.c_str());
    if (!account) {
        error = "no account '" + user + "'";
        return false;
    }
    // Order matters: groups and group can only be changed while the process is still root, and
    // setuid gives that right up.
    if (::initgroups(account->pw_name, account->pw_gid) != 0 ||
        ::setgid(account->pw_gid) != 0 || ::setuid(account->pw_uid) != 0) {
        error = "cannot switch to '" + user + "': " + std::strerror(errno);
        return false;
    }
    // A successful setuid(0) after the switch means the change was not permanent, which is treated
    // as a failure rather than served with.
    if (account->pw_uid != 0 && ::setuid(0) == 0) {
        error = "switched to '" + user + "', but root could be taken back";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string root;
    std::string profile;
    std::string keyFile;
    std::string user;
    std::vector<std::string> programLists;
    bool verbose = false;
    size_t descriptors = 0;
    rapi::DeviceServer::Options options;
    rapi::ServerLimits& limits = options.limits;
    // --help and --verbose take no value; every other option consumes the next argument, so an
    // option given last without a value is a usage error.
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
        size_t number = 0;
        // Returns UsageError's exit code, or 0 when the value parsed, so each branch only stores
        // it in `bad`.
        const auto count = [&](size_t& field, size_t minimum = 1) {
            if (!ParseCount(value, field, minimum)) {
                return UsageError(argument + " expects a number of at least " +
                                  std::to_string(minimum));
            }
            return 0;
        };
        int bad = 0;
        if (argument == "--root") {
            root = value;
        } else if (argument == "--profile") {
            profile = value;
        } else if (argument == "--key-file") {
            keyFile = value;
        } else if (argument == "--allow-program") {
            programLists.push_back(value);
        } else if (argument == "--user") {
            user = value;
        } else if (argument == "--listen") {
            if (!rapi::ParseAddress(value, options.host, options.port)) {
                return UsageError("--listen expects HOST:PORT, e.g. 127.0.0.1:990");
            }
        } else if (argument == "--max-connections") {
            bad = count(limits.maxConnections);
        } else if (argument == "--max-unauthenticated") {
            bad = count(limits.maxUnauthenticated);
        } else if (argument == "--max-unauthenticated-per-source") {
            bad = count(limits.maxUnauthenticatedPerSource);
        } else if (argument == "--max-handles") {
            // --max-handles, --max-search-memory and --max-descriptors carry their own minimums
            // (2, 4096, 16) instead of the default 1.
            bad = count(limits.maxHandles, 2);
        } else if (argument == "--max-searches") {
            bad = count(limits.maxSearches);
        } else if (argument == "--max-search-memory") {
            bad = count(limits.maxSearchBytes, 4096);
        } else if (argument == "--max-descriptors") {
            bad = count(descriptors, 16);
        } else if (argument == "--proof-timeout") {
            // Timeouts are whole seconds of at least 1; `number` only carries the value into the
            // duration.
            bad = count(number);
            limits.proofTimeout = std::chrono::seconds(number);
        } else if (argument == "--idle-timeout") {
            bad = count(number);
            limits.idleTimeout = std::chrono::seconds(number);
        } else {
            // An unknown option ends start-up instead of being skipped.
            return UsageError("unknown argument '" + argument + "'");
        }
        if (bad) return bad;
    }
    if (root.empty()) return UsageError("--root is required");

    common::debug::StdErrSink log("RYwc");
    // Only the channels named here reach standard error; a channel of another component stays
    // silent.
    common::debug::Attach(log, "DeviceServer", 3);
    common::debug::Attach(log, "DeviceConnection", 3);
    common::debug::Attach(log, "DeviceEnvironment", 3);
    common::debug::Attach(log, "DeviceRoot", 3);
    common::debug::Attach(log, "DeviceProfile", 3);
    common::debug::Attach(log, "DeviceProcess", 3);
    common::debug::Attach(log, "ProgramAllowList", 3);
    common::debug::Attach(log, "TovDevice", 3);
    // Per-request lines come only with --verbose.
    if (verbose) common::debug::Attach(log, "RapiRequest", 4);

    if (!keyFile.empty()) {
        std::string error;
        if (!rapi::LoadKeyFile(keyFile, options.key, error)) {
            std::cerr << "tov-device: " << error << "\n";
            return 1;
        }
    }
    // The list starts with the build's own programs, and each --allow-program file adds to it; one
    // unreadable or malformed file stops start-up with exit code 1.
    auto allowed = std::make_shared<rapi::ProgramAllowList>(rapi::ProgramAllowList::BuiltPrograms());
    for (const auto& list : programLists) {
        std::string error;
        if (!allowed->AddListFile(list, error)) {
            std::cerr << "tov-device: " << error << "\n";
            return 1;
        }
    }
    // The lambda holds a shared_ptr, so the list lives as long as the program check that uses it.
    device::SetProgramCheck([allowed](int fd, const std::filesystem::path& host) {
        return allowed->Check(fd, host);
    });
    // Each connection's files stay within its share, so the descriptors left over always
    // accept and serve new clients.
    const size_t descriptorLimit = SetDescriptorLimit(descriptors);
    // Worked example: a limit of 1024 with 64 connections reserves min(512, 4·64+32) = 288
    // descriptors, leaving (1024−288)/64 = 11 open host files per connection, within [1,
    // maxHandles].
    limits.maxFiles =
        rapi::DescriptorShare(descriptorLimit, limits.maxConnections, limits.maxHandles);

    // Device programs started by the server run on the same device: they find it in the
    // environment they inherit.
    std::error_code ignored;
    // Made absolute so that a started program with another working directory still reaches the
    // same folder.
    setenv(device::kDeviceRootVariable, std::filesystem::absolute(root, ignored).c_str(), 1);
    if (profile.empty()) {
        // Without --profile, a profile variable inherited from the caller's environment is removed
        // so it does not apply to this device.
        unsetenv(device::kDeviceProfileVariable);
    } else {
        setenv(device::kDeviceProfileVariable, std::filesystem::absolute(profile, ignored).c_str(),
               1);
    }
    // Called only after both variables are set; an unusable root or profile ends start-up with
    // exit code 1.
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
    // SIGCHLD is blocked with the stop signals, so children that end are seen through the same
    // descriptor.
    sigaddset(&signals, SIGCHLD);
    // Every thread created later inherits this mask.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);

    rapi::DeviceServer server(device, options);
    // Binding happens before any privilege drop, while a port below 1024 can still be opened.
    if (!server.Listen()) {
        std::cerr << "tov-device: " << server.Error() << "\n";
        return 1;
    }
    // The port is bound (990 needs root): from here on, only the account's rights.
    if (!user.empty()) {
        std::string error;
        if (!DropPrivileges(user, error)) {
            std::cerr << "tov-device: " << error << "\n";
            return 1;
        }
    } else if (::geteuid() == 0) {
        TOV_LOG_WARNING(TovDevice,
                        "tov-device runs as root: every client acts with root's rights on the "
                        "device root; start it with --user NAME to serve as that account");
    }
    // Scripts and tests read the address from this line.
    std::cout << "tov-device: listening on " << server.Address() << std::endl;
    // Logs maxFiles as derived from the descriptor limit, not a value given on the command line.
    TOV_LOG_INFO(TovDevice,
                 "limits: %u connections (%u proving the key, %u of one source), per connection "
                 "%u handles, %u files, %u searches, %u bytes of searches; %u descriptors",
                 limits.maxConnections, limits.maxUnauthenticated,
                 limits.maxUnauthenticatedPerSource, limits.maxHandles,
                 limits.maxFiles, limits.maxSearches, limits.maxSearchBytes, descriptorLimit);
    // Returns once a stop signal arrives on `signalFd`.
    server.Serve(signalFd);
    // Collects the device programs that are still ending once the server has stopped serving.
    rapi::ReapChildren();
    ::close(signalFd);
    return 0;
}
