#pragma once

// tovctl: the updater service driven from the command line, installing into the data folder
// or, with --target or --device, onto a removable drive or a volume of the connected device through the wizard's own chain: the target's
// factory, its database copied into the working folder, the service on that folder, and the
// database copied back once the target changed.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/tovctl/TovctlOptions.h"
#include "updaterlib/PackageOutcome.h"

class Aini;

namespace updaterlib {
class UpdaterService;
struct PackageRow;
}

namespace kestrova_wizard {
class WizardPackageTransactionFactory;
class InstallTarget;
}

namespace tovctl {

class ServiceEvents;
struct ServiceNotice;
class StopSignal;
class ProgressDisplay;
struct Selection;
using updaterlib::PackageRow;

// What tovctl tells the update server about itself.
inline constexpr char kPlatform[] = "wince";
inline constexpr char kInstallerPlatform[] = "linux";
inline constexpr char kLanguageCode[] = "en";  // English, the language of the command line

class Tovctl {
public:
    // `stop` delivers Ctrl+C; progress goes to `out` as a bar when `terminal`, else as lines.
    Tovctl(TovctlOptions options, StopSignal& stop, std::FILE* out, std::FILE* err,
           bool terminal);
    ~Tovctl();

    // Runs the command; one of the exit codes of TovctlOptions.h.
    int Run();

private:
    bool _Start();
    // --target or --device: selects the target, prepares it and copies its database in.
    bool _OpenTarget();
    bool _SelectDrive();
    // Takes the working folder for this run; false (and says why) when another run has it.
    bool _ClaimWorkingFolder();
    bool _SelectDeviceVolume();
    void _Stop();
    int _Targets();
    int _Sync();
    int _List();
    int _Install();
    int _Update();
    // Installs the NAME[@VERSION] specs (plus mandatory packages) after the room check.
    int _InstallNamed(const std::vector<PackageRow>& rows, const std::vector<std::string>& specs,
                      const char* verb);
    int _Remove();
    int _Status();
    int _Verify();
    int _Bundle();
    int _Check();
    // The run's copy of the settings with the update source replaced (the settings file is
    // never written) and the user's proxy; null when neither applies.
    static std::unique_ptr<Aini> _RunSettings(const std::string& server);
    // Downloads one package file of a bundle into `out`, at most `limit` bytes (0: no limit);
    // empty, or the reason it failed.
    std::string _BundleFile(const std::string& out, const std::string& url, const std::string& md5,
                            uint64_t limit, const Aini* settings);
    // How the target's installed files are read: directly, or through the device's agent.
    std::unique_ptr<kestrova_wizard::InstallTarget> _VerifyTarget();
    // True once Ctrl+C (or SIGTERM) arrived; never waits.
    bool _StopRequested();
    // Prepares and then processes the orders, as the wizard's download and installation
    // dialogs do.
    int _Apply(const Selection& selection, const char* verb);
    // Runs until the task-done notice of `task` arrives; false when it cannot wait.
    bool _WaitForTask(int32_t task, int32_t& code, std::string& message);
    // The same, keeping the outcomes of the task's packages.
    bool _WaitForTask(int32_t task, int32_t& code, std::string& message,
                      updaterlib::PackageOutcomes& outcomes);
    // Ends a failed or cancelled install or removal: the failure, then one line per package
    // that did not reach the target and what stayed as it was.
    int _FailedWith(const std::string& what, int32_t code, const std::string& message,
                    const updaterlib::PackageOutcomes& outcomes);
    // Refuses, before any download, a change that cannot fit on the target or in the working
    // folder in any order; true when it fits or the room is not known.
    bool _CheckRoom(const Selection& selection, const std::vector<PackageRow>& rows);
    // Runs until the service leaves its start state; the new state.
    int32_t _WaitForStart();
    // One round of the main loop: shows progress, handles Ctrl+C; false on a wait failure.
    bool _Pump(std::vector<ServiceNotice>& ends);
    int _Failed(const std::string& what, int32_t code, const std::string& message);
    void _Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // One line of `targets`: a place with its sizes, or that its file system reports none.
    template <typename Storage>
    void _PrintPlace(const char* path, const Storage& place);

    const TovctlOptions options_;
    StopSignal& stop_;
    std::FILE* const out_;
    std::FILE* const err_;
    const bool terminal_;
    std::string dataFolder_;
    std::unique_ptr<ServiceEvents> events_;
    std::unique_ptr<ProgressDisplay> progress_;
    std::shared_ptr<updaterlib::UpdaterService> service_;
    std::unique_ptr<Aini> settings_;  // the run's copy of the settings (--server)
    std::string sourceOverride_;      // set: the update source instead of --server (bundle)
    bool cancelRequested_ = false;
    std::shared_ptr<kestrova_wizard::WizardPackageTransactionFactory> factory_;  // with a target
    std::string installDir_;  // the target's installation folder
    std::string targetBase_;  // the chosen drive's root or device volume's path
    // The target's space when it was selected.
    struct Space {
        uint64_t freeBytes = 0;
        uint64_t totalBytes = 0;
    } targetSpace_;
    bool copyBack_ = false;   // the command changed the database
    // Installed versions the room plan holds on this computer while their new ones land.
    std::vector<int32_t> held_;
    uint64_t heldBytes_ = 0;  // the largest of them
};

// The text of a result code of the updater service, for codes whose event has none.
const char* ResultText(int32_t code);

}  // namespace tovctl
