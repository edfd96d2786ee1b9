/*
 * Turns tovctl's argument list into a TovctlOptions value and holds the usage text printed for it.
 * ParseCommandLine reads global options up to the first word that does not start with a dash,
 * takes that word as the command, then checks the words after it against what that command accepts
 * and fills the matching fields. Every call starts from fresh options, so one value can be reused
 * across calls. A rejection is reported as false plus a message in `error`, never by throwing.
 */
#include "tools/tovctl/TovctlOptions.h"

namespace tovctl {

// The compiler joins these literals into one string; its command list names the same commands
// ParseCommandLine accepts.
const char* const kUsage =
    "usage: tovctl [--data DIR] [--server URL] [--target DIR | --device [--volume PATH]] "
    "[--yes] [--verbose] COMMAND\n"
    "commands:\n"
    "  sync                       fetch the server's catalogue into the package database\n"
    "  list                       packages that can be installed or updated, by group\n"
    "  list --installed           installed packages, by group\n"
    "  list --updates             installed packages that have a newer version\n"
    "  install NAME[@VERSION]...  install (highest version when none given) plus every\n"
    "                             mandatory package; an installed other version is replaced\n"
    "  update                     the newest version of every installed package that has\n"
    "                             a newer one, plus every mandatory package\n"
    "  remove NAME...             remove installed packages\n"
    "  status                     service state, database version, package counts\n"
    "  targets                    removable drives and the connected device's volumes to\n"
    "                             install onto, with their space\n"
    "  verify [--repair]          read every installed file and compare it with its\n"
    "                             digest; --repair reinstalls the damaged packages\n"
    "  bundle --out DIR NAME...   write the catalogue and the files of these packages (and\n"
    "                             the mandatory ones) to DIR, to install from it elsewhere\n"
    "                             with --server DIR\n"
    "  check [--notify]           synchronize the catalogue of the target used last (its\n"
    "                             database as last seen) and list newer versions: exit 0\n"
    "                             when there are none, 100 when there are; --notify posts a\n"
    "                             desktop notification then\n"
    "options:\n"
    "  --data DIR     folder of the package database and the installed files; with a\n"
    "                 target, the working folder of downloads and the database's copy\n"
    "  --server URL   update server for this run (the settings are not changed)\n"
    "  --target DIR   install onto the removable drive whose root is DIR (see 'targets';\n"
    "                 TOV_EXTRA_DRIVES=DIR:DIR... offers folders as drives)\n"
    "  --device       install onto the connected device (TOV_RAPI_ADDRESS=HOST:PORT names\n"
    "                 its server), on the volume with the most free space unless\n"
    "  --volume PATH  names one, as 'targets' shows it (for example '\\Storage Card\\')\n"
    "  --yes          when the device does not answer, try again a few times unasked\n"
    "  --verbose      also print the library's error lines (a failure is always reported)\n";

// On false, `options` may already be partly filled, so callers should read only `error`.
bool ParseCommandLine(const std::vector<std::string>& arguments, TovctlOptions& options,
                      std::string& error) {
    // Without this reset, fields set by an earlier call on the same value, as the tests do, would
    // survive into this result.
    options = TovctlOptions();
    size_t i = 0;
    for (; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help wins over everything after it: {"--help", "whatever"} returns true without looking
        // at "whatever", and the checks below are skipped.
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            return true;
        }
        // The conditional picks which flag field to set, so the three flags share one branch.
        if (argument == "--device" || argument == "--yes" || argument == "--verbose") {
            (argument == "--device" ? options.device
             : argument == "--yes"  ? options.yes
                                    : options.verbose) = true;
            continue;
        }
        if (argument == "--data" || argument == "--server" || argument == "--target" ||
            argument == "--volume") {
            // A missing or empty value is rejected, as in {"--data"} or {"--server", ""}, so an
            // empty field always means the option was not given.
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                error = argument + " needs a value";
                return false;
            }
            std::string& value = argument == "--data"     ? options.dataFolder
                                 : argument == "--server" ? options.serverUrl
                                 : argument == "--target" ? options.target
                                                          : options.volume;
            // The pre-increment consumes the value, so the loop never reads it as the next option
            // or the command.
            value = arguments[++i];
            continue;
        }
        // Any other dash-led word before the command is an error, so a command can never start
        // with a dash.
        if (argument.rfind("-", 0) == 0) {
            error = "unknown option '" + argument + "'";
            return false;
        }
        // The first word without a dash ends the options; `i` now points at the command.
        break;
    }
    // Cross-option checks run after the loop, so option order does not matter: "--volume X
    // --device" passes.
    if (!options.target.empty() && options.device) {
        error = "--target and --device exclude each other";
        return false;
    }
    if (!options.volume.empty() && !options.device) {
        error = "--volume needs --device";
        return false;
    }
    // Reached for an empty list or one that holds only options, as {"--verbose"}.
    if (i == arguments.size()) {
        error = "no command given";
        return false;
    }
    options.command = arguments[i++];
    // Words after the command are never read as global options: in {"status", "-v"}, "-v" lands
    // here and is rejected.
    const std::vector<std::string> rest(arguments.begin() + static_cast<long>(i),
                                        arguments.end());
    if (options.command == "sync" || options.command == "status" ||
        options.command == "targets" || options.command == "update") {
        if (!rest.empty()) {
            error = options.command + " takes no arguments";
            return false;
        }
    } else if (options.command == "list") {
        // At most one word, and only one of the two flags, so `installed` and `updates` are never
        // both true.
        if (rest.size() > 1 ||
            (rest.size() == 1 && rest[0] != "--installed" && rest[0] != "--updates")) {
            error = "list takes only --installed or --updates";
            return false;
        }
        options.installed = !rest.empty() && rest[0] == "--installed";
        options.updates = !rest.empty() && rest[0] == "--updates";
    } else if (options.command == "verify") {
        if (rest.size() > 1 || (rest.size() == 1 && rest[0] != "--repair")) {
            error = "verify takes only --repair";
            return false;
        }
        options.repair = !rest.empty();
    } else if (options.command == "check") {
        if (rest.size() > 1 || (rest.size() == 1 && rest[0] != "--notify")) {
            error = "check takes only --notify";
            return false;
        }
        options.notify = !rest.empty();
    } else if (options.command == "bundle") {
        // "--out" must come first, with a non-empty folder after it and at least one name:
        // {"bundle", "--out", "/d"} has only two words and fails.
        if (rest.size() < 3 || rest[0] != "--out" || rest[1].empty()) {
            error = "bundle needs --out DIR and at least one package name";
            return false;
        }
        options.out = rest[1];
        for (size_t n = 2; n < rest.size(); ++n) {
            const std::string& name = rest[n];
            // A name may carry @VERSION, but it may not start with a dash or an '@' or end with
            // '@': "voice@2" passes, while "@1" and "map@" fail.
            if (name.empty() || name.front() == '-' || name.front() == '@' || name.back() == '@') {
                error = "bad package name '" + name + "'";
                return false;
            }
            options.packages.push_back(name);
        }
    } else if (options.command == "install" || options.command == "remove") {
        if (rest.empty()) {
            error = options.command + " needs at least one package name";
            return false;
        }
        for (const std::string& name : rest) {
            if (name.empty() || name.front() == '-' || name.front() == '@' ||
                name.back() == '@' || (options.command == "remove" &&
                                       name.find('@') != std::string::npos)) {
                error = "bad package name '" + name + "'";
                return false;
            }
        }
        // Names are stored as typed, version suffix included; nothing here splits them.
        options.packages = rest;
    } else {
        // Anything not matched above, such as "frobnicate", ends here.
        error = "unknown command '" + options.command + "'";
        return false;
    }
    return true;
}

}  // namespace tovctl
