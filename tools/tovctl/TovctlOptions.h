#pragma once

// The command line of tovctl.

#include <string>
#include <vector>

namespace tovctl {

struct TovctlOptions {
    std::string dataFolder;  // empty: the program's data folder
    std::string serverUrl;   // empty: "PackagesUrl" of the settings
    std::string target;      // --target: the removable drive whose root this is
    bool device = false;     // --device: a volume of the connected device
    std::string volume;      // --volume: that volume's path (empty: the preselected one)
    bool yes = false;        // --yes: a device that does not answer is tried again, unasked
    std::string command;     // sync, list, install, remove, status, targets, verify
    bool installed = false;  // list --installed
    bool updates = false;    // list --updates
    bool repair = false;     // verify --repair
    bool notify = false;     // check --notify: a desktop notification when there are updates
    std::vector<std::string> packages;  // install, remove and bundle
    std::string out;         // bundle --out: the folder the bundle is written to
    bool help = false;
    bool verbose = false;    // --verbose: the library's Error lines on standard error
};

// Exit codes: success, a failed operation, a usage error, an operation cut short by Ctrl+C.
// `check` ends with kExitUpdates when newer versions are offered, kExitOk when none are.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailed = 1,
    kExitUsage = 2,
    kExitUpdates = 100,
    kExitInterrupted = 130,
};

extern const char* const kUsage;

// False with a message for the user when the command line is not valid.
bool ParseCommandLine(const std::vector<std::string>& arguments, TovctlOptions& options,
                      std::string& error);

}  // namespace tovctl
