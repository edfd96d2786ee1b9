// tov-update-server: serves a package repository until interrupted (SIGINT or SIGTERM),
// makes a signing key, or exports the repository as a static mirror.

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "common/debug/LogSink.h"
#include "common/debug/StdErrSink.h"
#include "tools/update_server/MirrorExport.h"
#include "tools/update_server/PatchCache.h"
#include "tools/update_server/SigningKey.h"
#include "tools/update_server/UpdateServer.h"

namespace {

// The usage text, printed to stderr after every command-line error and to stdout for --help. The
// defaults it states for listening, quiet period and patch cache are the ones set by Arguments,
// Serve and DefaultPatchCache below.
constexpr char kUsage[] =
    "usage: tov-update-server --repo DIR [--listen HOST:PORT] [--base-url URL]\n"
    "                         [--signing-key FILE] [--quiet SECONDS]\n"
    "                         [--max-connections N] [--max-per-address N]\n"
    "                         [--patch-cache DIR] [PATCH OPTIONS]\n"
    "       tov-update-server keygen --out FILE\n"
    "       tov-update-server export --repo DIR --out OUT [--base-url URL] [--signing-key FILE]\n"
    "                         [PATCH OPTIONS]\n"
    "  --repo DIR          the repository folder (repository.ini and package folders)\n"
    "  --listen HOST:PORT  address to listen on (default 127.0.0.1:8080; port 0: a free one)\n"
    "  --base-url URL      the address clients reach this server at; file addresses in the\n"
    "                      catalogue start with it (default: the listen address)\n"
    "  --quiet SECONDS     a rebuild waits until the repository was unchanged this long\n"
    "                      (default 2), so a copy in progress is not offered\n"
    "  --max-connections N connections at once (default: from the open-file limit, at\n"
    "                      most 10000)\n"
    "  --max-per-address N connections at once from one address (default 128; 0: no limit)\n"
    "  --signing-key FILE  Ed25519 private key (PEM): the catalogue's signature is answered\n"
    "                      at <catalogue path>.sig\n"
    "  keygen --out FILE   writes a new private key (mode 0600, never over an existing file)\n"
    "                      and prints its public key, the line for [Updater] PublicKey\n"
    "  export              writes the catalogues (one per language), their signatures, the\n"
    "                      package files and an nginx include into OUT; --base-url is the\n"
    "                      address the mirror is reached at (default http://127.0.0.1:8080)\n"
    "  --patch-versions N  patches to the newest version of each package from the N versions\n"
    "                      before it (default 2; 0: none)\n"
    "  --patch-level N     zstd level of the patches (default 3)\n"
    "  --patch-cache DIR   where the server keeps its patches (default\n"
    "                      $XDG_CACHE_HOME/tov-update-server/patches); export keeps them in OUT\n";

// Exit status 2 marks a mistake on the command line, apart from Failed's 1. The usage text follows
// the message so the user sees the accepted forms.
int UsageError(const std::string& message) {
    std::cerr << "tov-update-server: " << message << "\n" << kUsage;
    return 2;
}

// Exit status 1 is for a run whose arguments were accepted but whose work failed. No usage text is
// printed, since the command line was fine.
int Failed(const std::string& message) {
    std::cerr << "tov-update-server: " << message << "\n";
    return 1;
}

// Splits at the last colon so a bracketed IPv6 address works: "[::1]:8080" has its colon at 5,
// giving host "[::1]", then "::1", and port 8080. A leading colon (":8080") is refused, so the
// host is never empty. On a false return `host` may already be overwritten, but the caller then
// exits.
bool ParseListen(const std::string& text, std::string& host, int& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    // The size check keeps "[]" as it stands rather than turning it into an empty host.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    const std::string digits = text.substr(colon + 1);
    // Five digits at most means std::stoi cannot overflow or throw. Port 0 passes, which asks for
    // a free port, and "99999" gets through this check only to be refused by the 65535 bound.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    port = std::stoi(digits);
    return port <= 65535;
}

// Parsed options, with the defaults kept when an option is absent. Repeating an option overwrites
// it, so the last one given wins.
struct Arguments {
    std::string command;  // "", "keygen" or "export"
    std::string repository;
    std::string host = "127.0.0.1";
    int port = 8080;
    std::string signingKey;
    std::string out;
    std::string baseUrl;
    int quietSeconds = 2;
    // Both take their defaults from their own types; only --max-connections, --max-per-address,
    // --patch-versions and --patch-level replace fields in them.
    update_server::HttpLimits limits;
    update_server::PatchSettings patches;
    std::string patchCache;
};

// At most six digits (999999) fits in an int, so std::stoi never throws; the range is checked
// afterwards. Leading zeros are allowed ("007" gives 7), and signs or spaces are refused. `value`
// is written even when out of range, e.g. "3601" for --quiet, but the caller exits on false.
bool ParseCount(const std::string& text, int low, int high, int& value) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoi(text);
    return value >= low && value <= high;
}

// XDG_CACHE_HOME is used only when it is an absolute path. Otherwise the folder is
// HOME/.cache/tov-update-server/patches, and with HOME unset or empty it is
// /tmp/.cache/tov-update-server/patches.
std::string DefaultPatchCache() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache == '/') return std::string(cache) + "/tov-update-server/patches";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.cache/tov-update-server/patches";
}

// 0 when parsed; otherwise the exit status (help printed: 0 is returned through `done`).
int Parse(int argc, char** argv, Arguments& arguments, bool& done) {
    // A subcommand is recognised only as the first argument; "export" anywhere else is reported as
    // an unknown argument.
    int i = 1;
    if (argc > 1 && (std::string(argv[1]) == "keygen" || std::string(argv[1]) == "export")) {
        arguments.command = argv[1];
        i = 2;
    }
    for (; i < argc; ++i) {
        const std::string argument = argv[i];
        // Arguments are handled in order, so an error earlier on the line wins over a later
        // --help: "--quiet x --help" reports the bad --quiet.
        if (argument == "--help" || argument == "-h") {
            std::cout << kUsage;
            done = true;
            return 0;
        }
        const bool takesValue = argument == "--repo" || argument == "--listen" ||
                                argument == "--signing-key" || argument == "--out" ||
                                argument == "--base-url" || argument == "--quiet" ||
                                argument == "--max-connections" ||
                                argument == "--max-per-address" || argument == "--patch-versions" ||
                                argument == "--patch-level" || argument == "--patch-cache";
        // Every option takes a value; there are no flags without one.
        if (!takesValue) return UsageError("unknown argument '" + argument + "'");
        if (i + 1 >= argc) return UsageError(argument + " needs a value");
        // The next argument is taken as the value even if it looks like an option: "--repo
        // --listen" sets the repository to "--listen".
        const std::string value = argv[++i];
        const bool serving = arguments.command.empty();
        // Each branch accepts an option only for the commands that use it. Anything else, such as
        // --listen with export or --repo with keygen, falls through to the final "does not go with
        // this command" error.
        if (argument == "--repo" && arguments.command != "keygen") {
            arguments.repository = value;
        } else if (argument == "--listen" && serving) {
            if (!ParseListen(value, arguments.host, arguments.port)) {
                return UsageError("--listen expects HOST:PORT, e.g. 127.0.0.1:8080");
            }
        } else if (argument == "--signing-key" && arguments.command != "keygen") {
            arguments.signingKey = value;
        } else if (argument == "--quiet" && serving) {
            if (!ParseCount(value, 0, 3600, arguments.quietSeconds)) {
                return UsageError("--quiet expects seconds (0 to 3600)");
            }
        } else if ((argument == "--max-connections" || argument == "--max-per-address") &&
                   serving) {
            int count = 0;
            // Zero is accepted for both; the usage text gives 0 the meaning "no limit" for
            // --max-per-address.
            if (!ParseCount(value, 0, 100000, count)) return UsageError(argument + " expects a count");
            (argument == "--max-connections" ? arguments.limits.maxConnections
                                             : arguments.limits.maxPerAddress) =
                static_cast<unsigned>(count);
        } else if (argument == "--out" && !serving) {
            arguments.out = value;
        } else if (argument == "--base-url" && arguments.command != "keygen") {
            // The address is checked by the server's own rule here, so both export and serve
            // refuse a bad URL before doing any work.
            if (!update_server::UpdateServer::IsValidPublicUrl(value)) {
                return UsageError("--base-url expects an http:// or https:// address");
            }
            arguments.baseUrl = value;
        } else if (argument == "--patch-versions" && arguments.command != "keygen") {
            if (!ParseCount(value, 0, 100, arguments.patches.previousVersions)) {
                return UsageError("--patch-versions expects a number from 0 to 100");
            }
        } else if (argument == "--patch-level" && arguments.command != "keygen") {
            if (!ParseCount(value, 1, 19, arguments.patches.level)) {
                return UsageError("--patch-level expects a number from 1 to 19");
            }
        } else if (argument == "--patch-cache" && serving) {
            arguments.patchCache = value;
        } else {
            return UsageError(argument + " does not go with this command");
        }
    }
    // Required options are checked after the loop, so they may appear in any order. keygen needs
    // only --out; serve and export need --repo, and export also --out.
    if (arguments.command == "keygen" && arguments.out.empty()) return UsageError("--out is required");
    if (arguments.command != "keygen" && arguments.repository.empty()) {
        return UsageError("--repo is required");
    }
    if (arguments.command == "export" && arguments.out.empty()) return UsageError("--out is required");
    return 0;
}

// Both Generate and Save report through `error`. The public key is printed only after the private
// key was saved.
int KeyGen(const Arguments& arguments) {
    std::string error;
    const auto key = update_server::SigningKey::Generate(error);
    if (!key || !key->Save(arguments.out, error)) return Failed(error);
    std::cout << key->PublicKeyBase64() << std::endl;
    return 0;
}

// `key` is null when no --signing-key was given. The base URL is left at the options' default
// unless one was given.
int Export(const Arguments& arguments, std::shared_ptr<const update_server::SigningKey> key) {
    update_server::MirrorExportOptions options;
    options.repository = arguments.repository;
    options.out = arguments.out;
    options.key = std::move(key);
    if (!arguments.baseUrl.empty()) options.baseUrl = arguments.baseUrl;
    options.patches = arguments.patches;
    bool progressShown = false;
    // Each progress line starts with "\r" to overwrite the last one, and trailing spaces blank out
    // the tail of a longer earlier line. progressShown lets the finished line be ended with a
    // newline only if anything was drawn.
    options.progress = [&progressShown](const std::string& line) {
        std::cerr << "\r" << line << "   " << std::flush;
        progressShown = true;
    };
    std::string report;
    std::string error;
    const bool ok = update_server::MirrorExport::Run(options, report, error);
    if (progressShown) std::cerr << std::endl;
    // The report is printed on failure too, before the error, so the work already done stays
    // visible.
    std::cout << report;
    if (!ok) return Failed(error);
    std::cout << "tov-update-server: exported to " << arguments.out << std::endl;
    return 0;
}

int Serve(const Arguments& arguments, std::shared_ptr<const update_server::SigningKey> key) {
    // Blocked before any thread starts, so every thread inherits the mask and only sigwait
    // below sees the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // sigwait needs these signals blocked. Without this, SIGINT or SIGTERM would end the process
    // by default and server.Stop would never run.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Each waiting connection holds a descriptor: take what the system allows.
    rlimit files{};
    // The soft limit is raised to the hard one. A failing setrlimit is ignored, and the server
    // then runs under the old limit.
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    update_server::UpdateServer server(arguments.repository);
    server.SetSigningKey(std::move(key));
    // When --base-url was not given, an empty URL is passed as it is.
    server.SetPublicUrl(arguments.baseUrl);
    server.SetQuietPeriod(std::chrono::seconds(arguments.quietSeconds));
    server.SetLimits(arguments.limits);
    // With --patch-versions 0 no patch cache is set and no cache folder is chosen.
    if (arguments.patches.previousVersions > 0) {
        server.SetPatchCache(arguments.patchCache.empty() ? DefaultPatchCache() : arguments.patchCache,
                             arguments.patches);
    }
    // On failure nothing is written to stdout, so a script waiting for the listening line sees
    // none.
    if (!server.Start(arguments.host, arguments.port)) return Failed(server.Error());
    // Scripts read the address from this line.
    std::cout << "tov-update-server: listening on " << server.BaseUrl() << "/" << std::endl;

    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives. Which one came is not used; both stop the server the
    // same way.
    sigwait(&stopSignals, &received);
    server.Stop();
    std::cout << "tov-update-server: stopped" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    bool done = false;
    // A nonzero status is a usage error. A zero status with `done` set means help was printed.
    // Logging is attached only after this, so argument errors print no log lines.
    if (const int status = Parse(argc, argv, arguments, done); status != 0 || done) return status;

    common::debug::StdErrSink log("RYwc");
    // Each component name is sent to the stderr sink at level 3.
    common::debug::Attach(log, "UpdateServer", 3);
    common::debug::Attach(log, "HttpService", 3);
    common::debug::Attach(log, "RepositoryWatcher", 3);
    common::debug::Attach(log, "MirrorExport", 3);

    // keygen returns before any key is loaded; Parse already refuses --signing-key with keygen.
    if (arguments.command == "keygen") return KeyGen(arguments);
    std::shared_ptr<const update_server::SigningKey> key;
    if (!arguments.signingKey.empty()) {
        std::string error;
        // The key is loaded once and shared by export or serve. An unreadable key stops the run
        // before any repository work.
        key = update_server::SigningKey::Load(arguments.signingKey, error);
        if (!key) return Failed(error);
    }
    if (arguments.command == "export") return Export(arguments, std::move(key));
    return Serve(arguments, std::move(key));
}
