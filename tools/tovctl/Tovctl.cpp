/*
 * Runs one tovctl command against the updater service, on this computer's data folder or on a
 * chosen card drive or device volume. Run dispatches: "targets", "bundle" and "check" return
 * before _Start, so they run without the service, any working folder claim or any target. The
 * other commands go through _Start, which picks and claims the data folder, opens the target
 * through a transaction factory, and starts the service thread. Commands then request work from
 * the service and block in _Pump, which polls the service's event descriptor and the Ctrl+C signal
 * together. When a command has changed a target (copyBack_), Run stops the service before writing
 * the target's database back.
 */
#include "tools/tovctl/Tovctl.h"

#include <poll.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>

#include "quorvalib/files/Aini.h"
#include "quorvalib/files/ProductVersion.h"
#include "quorvalib/files/ProgramSettings.h"
#include "updaterlib/DisplayText.h"
#include "updaterlib/DownloadSize.h"
#include "quorvalib/localization/LocalizationConfig.h"
#include "quorvalib/platform/FileInfo.h"
#include "quorvalib/network/http/HttpDownloadManager.h"
#include "quorvalib/sqlite/Command.h"
#include "tools/curl_http/FolderPackages.h"
#include "tools/curl_http/FolderSource.h"
#include "tools/curl_http/HttpFactoryWizard.h"
#include "tools/curl_http/ProxyChoice.h"
#include "tools/kestrova_wizard/app/LastTarget.h"
#include "tools/kestrova_wizard/app/UserSettings.h"
#include "rapi/client/RapiApi.h"
#include "tools/device_link/RemoteApi.h"
#include "tools/install_target/ConnectQuestion.h"
#include "tools/install_target/DeviceTargets.h"
#include "tools/install_target/InstallFolders.h"
#include "tools/install_target/RapiPackageTransactionFactory.h"
#include "tools/install_target/RemovableDrives.h"
#include "tools/install_target/SDPackageTransactionFactory.h"
#include "tools/install_target/SelectedTarget.h"
#include "tools/install_target/TargetChoice.h"
#include "tools/install_target/WorkingFolder.h"
#include "tools/install_target/WorkingFolderLock.h"
#include "tools/tovctl/ConnectAnswer.h"
#include "tools/tovctl/PackageSelection.h"
#include "tools/tovctl/ProgressDisplay.h"
#include "tools/tovctl/ServiceEvents.h"
#include "tools/tovctl/StopSignal.h"
#include "updaterlib/GroupModel.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/PackageModel.h"
#include "updaterlib/PackageOutcomeText.h"
#include "updaterlib/PackageTransaction.h"
#include "updaterlib/RoomPlan.h"
#include "updaterlib/SynchronizationService.h"
#include "updaterlib/UpdaterService.h"

namespace tovctl {
namespace {

using updaterlib::GroupModel;
using updaterlib::PackageModel;


// Task numbers identify which task a done notice ends; _WaitForTask matches them against end.task.
// The State values are what GetState and state-changed notices report, and _Start tests them.
enum Task : int32_t { kTaskSync = 1, kTaskPrepare = 2, kTaskProcess = 3 };
enum State : int32_t { kStateBroken = -1, kStateIdle = 0, kStateStarting = 5 };

// English, the language of the command line; the database collates in the C locale.
class CommandLineLanguage : public quorvalib::localization::LocalizationConfig {
public:
    std::string GetLanguageCode() const override { return kLanguageCode; }
    std::string GetLanguageName() const override { return "english"; }
    std::string GetLocaleName() const override { return "C"; }
};
// The service receives this object's address in _Start, so it must outlive the service; as a
// namespace-level constant it lasts for the whole program.
const CommandLineLanguage kLanguage;

// Besides the State constants, values 1 to 3 are the same numbers as the Task constants, so a busy
// service shows which task it is running. Any other value, 4 for example, prints "unknown".
const char* StateText(int32_t state) {
    switch (state) {
        case -1: return "unusable (the package database could not be opened)";
        case 0: return "idle";
        case 1: return "synchronizing";
        case 2: return "preparing";
        case 3: return "processing";
        case 5: return "starting";
        default: return "unknown";
    }
}

// Only four statuses have a word; any other status prints "unknown". _List may then replace the
// word with "update for <old version>".
const char* StatusText(int32_t status) {
    switch (status) {
        case updaterlib::kStatusAvailable: return "available";
        case updaterlib::kStatusPreparing: return "downloading";
        case updaterlib::kStatusPrepared: return "downloaded";
        case updaterlib::kStatusInstalled: return "installed";
        default: return "unknown";
    }
}

// ", 63 MB to download (1.4 GB map)" when patches make the version's download smaller.
std::string Saving(const PackageRow& row) {
    // DownloadText gets the full size and the download size. When it returns empty, Saving returns
    // empty too, so callers can append the result without checking it first.
    const std::string text =
        updaterlib::DownloadText({row.size, row.downloadSize}, row.type);
    return text.empty() ? text : ", " + text;
}

// Uses binary units with one decimal. For example, 1023 gives "1023 B", 1536 gives "1.5 KiB", and
// 3 * 1024 * 1024 gives "3.0 MiB". A negative count takes the first branch. The 32-byte buffer
// holds the widest result, which is the largest int64 written in GiB.
std::string SizeText(int64_t bytes) {
    char text[32];
    if (bytes < 1024) std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
    else if (bytes < 1024 * 1024) std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    else if (bytes < 1024 * 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
    else std::snprintf(text, sizeof text, "%.1f GiB", bytes / (1024.0 * 1024.0 * 1024.0));
    return text;
}

// A message of the library as a part of tovctl's own lines, which start in lower case.
std::string AsPart(std::string text) {
    // Only an ASCII capital as the first character is lowered, so "Cannot open" becomes "cannot
    // open". Empty text and text starting with anything else come back unchanged.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

// What a database holds, fit for a terminal: one package stays one line whatever its
// names carry (a database written before the catalogue's texts were cleaned).
std::string Shown(const char* text) { return updaterlib::CleanDisplayText(text ? text : ""); }
// This overload takes texts already copied out of the models. The char pointer form above turns a
// null pointer into an empty string before cleaning.
std::string Shown(const std::string& text) { return updaterlib::CleanDisplayText(text); }

}  // namespace

// The service's code for a failure it has no word for.
constexpr int32_t kUnknownFailure = 17;

// The service's table wins whenever it has non-empty text. Only then do the fallbacks apply: 0 and
// 7 have their own words, codes 1 to 16 give "internal error", and anything else, 17 or a negative
// code for example, gives "failed".
const char* ResultText(int32_t code) {
    const char* text = updaterlib::UpdaterResultText(code);
    if (text && *text) return text;
    // Codes the service's table leaves without a text.
    switch (code) {
        case 0: return "done";
        case 7: return "the catalogue could not be read";
        default: return code >= 1 && code <= 16 ? "internal error" : "failed";
    }
}

// stop is kept by reference, so the StopSignal must outlive this object. out and err are written
// to but never closed here. terminal is passed on to the ProgressDisplay that Run creates.
Tovctl::Tovctl(TovctlOptions options, StopSignal& stop, std::FILE* out, std::FILE* err,
               bool terminal)
    : options_(std::move(options)), stop_(stop), out_(out), err_(err), terminal_(terminal) {}

// Stops the service thread before the members it reports to are destroyed. This is a no-op when
// the service never started, or when Run has already stopped it for the copy-back.
Tovctl::~Tovctl() { _Stop(); }

// progress_ is created at the start of Run, so printing is only possible from within a run. The
// progress display's Finish is called before every message, as in _Failed and _WaitForTask, so
// messages do not mix with progress output. out is flushed after each message.
void Tovctl::_Print(const char* format, ...) {
    progress_->Finish();
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(out_, format, arguments);
    va_end(arguments);
    std::fflush(out_);
}

// A non-empty message is shown as it is; an empty one falls back to ResultText. The exit is
// kExitInterrupted only when the code is 22 and the user has pressed Ctrl+C; every other failure,
// including 22 without a cancel, gives kExitFailed.
int Tovctl::_Failed(const std::string& what, int32_t code, const std::string& message) {
    progress_->Finish();
    std::fprintf(err_, "tovctl: %s failed with code %d: %s\n", what.c_str(), code,
                 message.empty() ? ResultText(code) : message.c_str());
    std::fflush(err_);
    return code == 22 && cancelRequested_ ? kExitInterrupted : kExitFailed;
}

// The progress display must exist before any command runs, because every printing method calls it.
// A command name matching none of the branches below, "status" among them, shows the status.
int Tovctl::Run() {
    progress_ = std::make_unique<ProgressDisplay>(out_, terminal_);
    if (options_.command == "targets") return _Targets();
    if (options_.command == "bundle") return _Bundle();
    if (options_.command == "check") return _Check();
    if (!_Start()) return kExitFailed;
    int result = kExitOk;
    if (options_.command == "sync") {
        result = _Sync();
    } else if (options_.command == "list") {
        result = _List();
    } else if (options_.command == "install") {
        result = _Install();
    } else if (options_.command == "update") {
        result = _Update();
    } else if (options_.command == "remove") {
        result = _Remove();
    } else if (options_.command == "verify") {
        result = _Verify();
    } else {
        result = _Status();
    }
    if (factory_ && copyBack_) {
        // The service is stopped first, so the database file is closed while it is copied.
        _Stop();
        // A failed write-back turns an otherwise successful run into kExitFailed. A run that had
        // already failed keeps its own exit code.
        if (!factory_->CopyDBBack()) {
            std::fprintf(err_, "tovctl: the package database could not be written back to '%s'\n",
                         installDir_.c_str());
            if (result == kExitOk) result = kExitFailed;
        }
    }
    return result;
}

// Storage is any type with freeBytes and totalBytes, such as a removable drive or a device mount
// point; RoomUnknown decides when its sizes are missing. The path is padded to 40 columns so the
// sizes line up.
template <typename Storage>
void Tovctl::_PrintPlace(const char* path, const Storage& place) {
    if (kestrova_wizard::RoomUnknown(place)) {
        _Print("  %-40s size not reported\n", path);
        return;
    }
    _Print("  %-40s %10s free of %s\n", path,
           SizeText(static_cast<int64_t>(place.freeBytes)).c_str(),
           SizeText(static_cast<int64_t>(place.totalBytes)).c_str());
}

// Only lists what it finds; nothing is opened, claimed or started. It returns kExitOk even when no
// drive and no device is found.
int Tovctl::_Targets() {
    const std::vector<kestrova_wizard::LogicalDrive> drives =
        kestrova_wizard::ListRemovableDrives();
    if (drives.empty()) {
        _Print("No removable drive found.\n");
    } else {
        _Print("Removable drives:\n");
        for (const kestrova_wizard::LogicalDrive& drive : drives) {
            _PrintPlace(drive.root.c_str(), drive);
        }
    }
    if (!IsRemoteApiAvailable()) {
        _Print("No device access: the Remote API library (%s) is not installed.\n",
               rapi::kLibraryName);
        return kExitOk;
    }
    // One attempt, nobody asked: a listing does not wait for a device.
    kestrova_wizard::SetConnectQuestion(nullptr);
    // A false result means no device answered. True with an empty list means a device answered but
    // reported no volumes.
    std::vector<MountPoint> volumes;
    if (!kestrova_wizard::ListDeviceMountPoints(volumes)) {
        _Print("No device answers.\n");
    } else if (volumes.empty()) {
        _Print("The device did not report its volumes.\n");
    } else {
        _Print("Device volumes:\n");
        for (const MountPoint& volume : volumes) {
            _PrintPlace(volume.path.c_str(), volume);
        }
    }
    return kExitOk;
}

// FindDrive looks for options_.target among the removable drives. The drive's sizes, root,
// installation folder and an SD transaction factory are stored for _OpenTarget, _CheckRoom and the
// copy-back in Run.
bool Tovctl::_SelectDrive() {
    kestrova_wizard::LogicalDrive drive;
    if (!kestrova_wizard::FindDrive(kestrova_wizard::ListRemovableDrives(),
                                    Astring(options_.target), drive)) {
        std::fprintf(err_,
                     "tovctl: '%s' is not a removable drive; 'tovctl targets' lists them (%s "
                     "offers folders as drives)\n",
                     options_.target.c_str(), kestrova_wizard::kExtraDrivesVariable);
        return false;
    }
    targetSpace_ = {drive.freeBytes, drive.totalBytes};
    targetBase_ = drive.root.str();
    installDir_ = kestrova_wizard::InstallDirOf(drive).str();
    factory_ = std::make_shared<kestrova_wizard::SDPackageTransactionFactory>(dataFolder_, drive);
    return true;
}

bool Tovctl::_SelectDeviceVolume() {
    if (!IsRemoteApiAvailable()) {
        std::fprintf(err_, "tovctl: no device access: the Remote API library (%s) is not "
                           "installed\n", rapi::kLibraryName);
        return false;
    }
    // Unlike the listing in _Targets, a connect question here is answered by a ConnectAnswer. It
    // is built from --yes, whether standard input is a terminal, and the stop signal, so Ctrl+C
    // can end the question.
    kestrova_wizard::SetConnectQuestion(std::make_shared<ConnectAnswer>(
        options_.yes, isatty(STDIN_FILENO) != 0, STDIN_FILENO, err_, stop_));
    std::vector<MountPoint> volumes;
    if (!kestrova_wizard::ListDeviceMountPoints(volumes)) {
        std::fprintf(err_, "tovctl: no device answers\n");
        return false;
    }
    if (volumes.empty()) {
        std::fprintf(err_, "tovctl: the device did not report its volumes\n");
        return false;
    }
    // Without --volume, ChooseDefaultTarget picks the volume. With --volume, the first volume wins
    // that matches exactly or differs by one trailing backslash: "--volume '\Storage Card\'"
    // matches a reported "\Storage Card" too.
    std::optional<size_t> chosen;
    if (options_.volume.empty()) {
        chosen = kestrova_wizard::ChooseDefaultTarget(volumes, 0);
    } else {
        // "\Storage Card" names "\Storage Card\" as well.
        for (size_t i = 0; i < volumes.size() && !chosen; ++i) {
            const std::string& path = volumes[i].path.str();
            if (path == options_.volume || path == options_.volume + "\\" ||
                path + "\\" == options_.volume) {
                chosen = i;
            }
        }
    }
    // This is also reached when ChooseDefaultTarget returns no volume. The message then lists
    // every reported path, each quoted, after "it has".
    if (!chosen) {
        std::string names;
        for (const MountPoint& volume : volumes) names += " '" + volume.path.str() + "'";
        std::fprintf(err_, "tovctl: the device has no volume '%s'; it has%s\n",
                     options_.volume.c_str(), names.c_str());
        return false;
    }
    const MountPoint& volume = volumes[*chosen];
    targetSpace_ = {volume.freeBytes, volume.totalBytes};
    targetBase_ = volume.path.str();
    kestrova_wizard::SelectedTarget target;
    target.targetIsDevice = true;
    target.selectedMountPoint = volume;
    kestrova_wizard::UnlockSettingsFile(target);
    auto factory =
        std::make_shared<kestrova_wizard::RapiPackageTransactionFactory>(dataFolder_, volume);
    // For a device, the installation folder comes from the factory; for a card, from InstallDirOf
    // in _SelectDrive.
    installDir_ = factory->InstallDirectory().str();
    factory_ = std::move(factory);
    return true;
}

// The steps run in this order: select the target, refuse a data folder inside a card's
// installation folder, claim the working folder, prepare the target, copy its database in, and
// record it as the last target. The last target is recorded only when every step before it
// succeeded.
bool Tovctl::_OpenTarget() {
    if (!(options_.device ? _SelectDeviceVolume() : _SelectDrive())) return false;
    // Preparing the target replaces the working copy of its database: never the card's own.
    if (!options_.device &&
        kestrova_wizard::IsInsideInstallFolder(Astring(dataFolder_), Astring(installDir_))) {
        std::fprintf(err_, "tovctl: %s\n",
                     AsPart(kestrova_wizard::WorkingFolderProblemText(
                                kestrova_wizard::WorkingFolderProblem::kInsideTarget,
                                Astring(dataFolder_), Astring(installDir_)))
                         .c_str());
        return false;
    }
    if (!_ClaimWorkingFolder()) return false;
    if (!factory_->PrepareTarget()) {
        std::fprintf(err_, "tovctl: the target '%s' cannot be used\n", installDir_.c_str());
        return false;
    }
    // Whether the copy worked is read back through DatabaseCopyIn. Only kFailed stops the run; any
    // other result goes on.
    factory_->CopyDBtoTmp();
    if (factory_->DatabaseCopyIn() ==
        kestrova_wizard::WizardPackageTransactionFactory::CopyIn::kFailed) {
        std::fprintf(err_,
                     "tovctl: the package database in '%s' cannot be read; nothing was changed\n",
                     installDir_.c_str());
        return false;
    }
    wizard::RecordLastTarget(dataFolder_,
                             wizard::TargetName(targetBase_));
    return true;
}

// ClaimWorkingFolder returns empty text on success and a refusal otherwise, shown here through
// AsPart. It is called once per run: by _Start without a target, and by _OpenTarget with one.
bool Tovctl::_ClaimWorkingFolder() {
    // One run per working folder, held until this process ends.
    const std::string refusal =
        kestrova_wizard::ClaimWorkingFolder(Astring(dataFolder_), Astring());
    if (refusal.empty()) return true;
    std::fprintf(err_, "tovctl: %s\n", AsPart(refusal).c_str());
    return false;
}

// Returns null when neither a server address nor a user proxy is given; callers then read the
// program's settings directly. Otherwise it returns a copy loaded from the program settings' text,
// with the given values set. For example, a --server value replaces the packages address only in
// this copy.
std::unique_ptr<Aini> Tovctl::_RunSettings(const std::string& server) {
    // The user's proxy wins over the one beside the program.
    const std::string userProxy = wizard::UserSettings().Proxy();
    if (server.empty() && userProxy.empty()) return nullptr;
    auto settings = std::make_unique<Aini>(Astring());
    settings->LoadFromText(quorvalib::files::GetSettings().SaveText());
    if (!server.empty()) {
        settings->SetValue(updaterlib::SynchronizationService::kSection,
                           updaterlib::SynchronizationService::kPackagesUrlKey, server);
    }
    if (!userProxy.empty()) {
        settings->SetValue(kestrova_wizard::ProxyChoice::kSection,
                           kestrova_wizard::ProxyChoice::kSettingKey, userProxy);
    }
    return settings;
}

// The data folder is chosen in this order: a folder already set on this object, then
// --data-folder, then the wizard's working folder when a target is named, and finally the default
// data directory. Only a chosen folder is created and made canonical here; the default is used as
// it is.
bool Tovctl::_Start() {
    if (dataFolder_.empty()) dataFolder_ = options_.dataFolder;
    const bool onTarget = !options_.target.empty() || options_.device;
    if (dataFolder_.empty() && onTarget) {
        // Downloads and the database's copy go to the wizard's working folder.
        dataFolder_ = kestrova_wizard::WorkingFolder().c_str();
    }
    if (dataFolder_.empty()) {
        dataFolder_ = quorvalib::files::DataDirectory().c_str();
    } else {
        std::error_code ec;
        std::filesystem::create_directories(dataFolder_, ec);
        if (!std::filesystem::is_directory(dataFolder_, ec)) {
            std::fprintf(err_, "tovctl: the data folder '%s' cannot be created\n",
                         dataFolder_.c_str());
            return false;
        }
        // IsInsideInstallFolder in _OpenTarget compares this canonical form against the
        // installation folder. SetDataDirectory records the same form for the rest of the program.
        dataFolder_ = std::filesystem::canonical(dataFolder_, ec).string();
        quorvalib::files::SetDataDirectory(dataFolder_);
    }
    // With a target the claim waits for its check against the installation folder, so that
    // nothing is written into a folder that is refused.
    if (!onTarget && !_ClaimWorkingFolder()) return false;
    // _Pump polls the stop signal's descriptor. Without it Ctrl+C could not be watched, so the run
    // ends before a target is opened or the service starts.
    if (!stop_.Valid()) {
        std::fprintf(err_, "tovctl: cannot watch for Ctrl+C\n");
        return false;
    }
    if (onTarget && !_OpenTarget()) return false;
    // Created after the target is open and before the service, because the service's notices are
    // connected to it. _Pump polls its descriptor.
    events_ = std::make_unique<ServiceEvents>();
    if (!events_->Valid()) {
        std::fprintf(err_, "tovctl: cannot create the event descriptor\n");
        return false;
    }

    // --server: the run reads a copy of the settings with the address replaced, so the file
    // is never written.
    Aini& programSettings = quorvalib::files::GetSettings();
    // A non-empty sourceOverride_ takes the place of --server.
    settings_ = _RunSettings(sourceOverride_.empty() ? options_.serverUrl : sourceOverride_);

    auto manager = quorvalib::network::http::HttpDownloadManager::Create();
    // The transfers read the same settings as the synchronization: a folder source, a proxy.
    manager->SetFactory(std::make_unique<HttpFactoryWizard>(
        HttpFactoryWizard::ReadOptions(settings_ ? *settings_ : programSettings)));
    Astring version;
    quorvalib::files::GetProductVersion(version);
    // settings_.get() is null when _RunSettings made no copy. The settings copy, events_ and
    // kLanguage must stay valid while the service runs.
    service_ = std::make_shared<updaterlib::UpdaterService>(
        dataFolder_, kPlatform, manager, &kLanguage, kInstallerPlatform, version.c_str());
    service_->SetSettings(settings_.get());
    // Without a target there is no factory, and the service works in the data folder itself.
    if (factory_) service_->SetTransactionFactory(factory_);
    // The notices are connected before CreateThread, so notices sent while the service is starting
    // reach events_.
    service_->ConnectProgress(*events_, &ServiceEvents::OnProgress);
    service_->ConnectTaskDone(*events_, &ServiceEvents::OnTaskDone);
    service_->ConnectStateChanged(*events_, &ServiceEvents::OnStateChanged);
    if (!service_->CreateThread()) {
        std::fprintf(err_, "tovctl: the updater service did not start\n");
        return false;
    }
    // A result of kStateStarting means the wait ended early, through Ctrl+C or a failed poll. A
    // broken database is accepted only for "status", which reports it itself.
    const int32_t state = _WaitForStart();
    if (state == kStateStarting) return false;  // interrupted or the wait failed
    if (state == kStateBroken && options_.command != "status") {
        std::fprintf(err_,
                     "tovctl: the package database in '%s' cannot be used (state -1); "
                     "'tovctl status' shows more\n",
                     dataFolder_.c_str());
        return false;
    }
    return true;
}

// Disconnecting first means no notice reaches events_ after it is reset. The service is released
// before events_. A second call returns at once because service_ is then null.
void Tovctl::_Stop() {
    if (!service_) return;
    if (events_) service_->Disconnect(*events_);
    service_->HardStop();
    service_.reset();
    events_.reset();
}

// poll blocks until either descriptor is readable. EINTR returns true so the caller simply loops;
// any other poll error returns false. Only the first Ctrl+C asks the service to cancel; later ones
// only print a line. All waiting notices are drained on each call: progress is shown at once, and
// the rest are handed back in ends.
bool Tovctl::_Pump(std::vector<ServiceNotice>& ends) {
    pollfd fds[2] = {{events_->Fd(), POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) return errno == EINTR;
    if (fds[1].revents & POLLIN) {
        if (stop_.Take() != 0) {
            if (!cancelRequested_) {
                cancelRequested_ = true;
                _Print("tovctl: cancelling; the package database is left consistent...\n");
                if (service_) service_->Cancel();
            } else {
                _Print("tovctl: still cancelling, please wait\n");
            }
        }
    }
    ServiceNotice notice;
    while (events_->Take(notice)) {
        if (notice.kind == ServiceNotice::kProgress) {
            progress_->Show(*notice.progress);
        } else {
            ends.push_back(std::move(notice));
        }
    }
    return true;
}

// The state is read before any wait, so a service that has already left starting returns at once.
// Otherwise the loop waits for a state-changed notice naming another state. A Ctrl+C during the
// start returns kStateStarting, which _Start treats as failure.
int32_t Tovctl::_WaitForStart() {
    while (true) {
        const int32_t state = service_->GetState();
        if (state != kStateStarting) return state;
        if (cancelRequested_) return kStateStarting;
        std::vector<ServiceNotice> ends;
        if (!_Pump(ends)) return kStateStarting;
        for (const ServiceNotice& end : ends) {
            if (end.kind == ServiceNotice::kStateChanged && end.state != kStateStarting)
                return end.state;
        }
    }
}

// Used where the per-package outcomes are not needed.
bool Tovctl::_WaitForTask(int32_t task, int32_t& code, std::string& message) {
    updaterlib::PackageOutcomes outcomes;
    return _WaitForTask(task, code, message, outcomes);
}

// Only the done notice of this task ends the wait. Other notices in the same batch, such as state
// changes or other tasks' done notices, are dropped. Ctrl+C does not end the wait by itself; the
// service's done notice must still arrive. The result is false only when _Pump fails.
bool Tovctl::_WaitForTask(int32_t task, int32_t& code, std::string& message,
                          updaterlib::PackageOutcomes& outcomes) {
    while (true) {
        std::vector<ServiceNotice> ends;
        if (!_Pump(ends)) return false;
        for (const ServiceNotice& end : ends) {
            if (end.kind == ServiceNotice::kTaskDone && end.task == task) {
                progress_->Finish();
                code = end.code;
                message = end.message;
                outcomes = end.outcomes;
                return true;
            }
        }
    }
}

int Tovctl::_Sync() {
    _Print("Synchronizing with the update server...\n");
    service_->StartSynchronization();
    int32_t code = 0;
    std::string message;
    if (!_WaitForTask(kTaskSync, code, message)) return _Failed("sync", 17, "wait failed");
    if (code != 0) return _Failed("sync", code, message);
    // The target's database is written back only after a successful sync. The count excludes
    // outdated rows.
    copyBack_ = true;
    std::vector<PackageRow> rows;
    ReadPackageRows(*service_->Database(), rows);
    size_t offered = 0;
    for (const PackageRow& row : rows) offered += row.outdated ? 0 : 1;
    _Print("Catalogue synchronized: %zu packages offered.\n", offered);
    return kExitOk;
}

int Tovctl::_List() {
    std::vector<PackageRow> rows;
    if (!ReadPackageRows(*service_->Database(), rows)) {
        return _Failed("list", 8, "the package database cannot be read");
    }
    // --updates prints one line per update that FindUpdates finds and skips the group tree
    // entirely.
    if (options_.updates) {
        const std::vector<Update> updates = FindUpdates(rows);
        for (const Update& update : updates) {
            _Print("  %-16s %-28s %-8s %10s  update for %s%s%s\n", update.newest->name.c_str(),
                   update.newest->displayName.c_str(), update.newest->version.c_str(),
                   SizeText(update.newest->size).c_str(), update.installed->version.c_str(),
                   update.newest->mandatory ? ", mandatory" : "",
                   Saving(*update.newest).c_str());
        }
        if (updates.empty()) _Print("Everything installed is up to date.\n");
        return kExitOk;
    }
    std::map<int32_t, const PackageRow*> byId;
    for (const PackageRow& row : rows) byId[row.id] = &row;
    // --installed walks the models built for removal; otherwise it walks the models built for
    // installing.
    const int32_t mode = options_.installed ? PackageModel::kUninstall : PackageModel::kInstall;
    // A folder source (a bundle) may hold the files of some packages only.
    const std::optional<kestrova_wizard::FolderSource> folder =
        HttpFactoryWizard::ReadOptions(settings_ ? *settings_ : quorvalib::files::GetSettings()).folder;
    // Always false unless the settings name a folder source; then FolderLacks decides per package.
    const auto notHere = [&folder](const PackageRow& row) {
        return folder && kestrova_wizard::FolderLacks(*folder, row);
    };
    constexpr char kNotHere[] = ", not available from this source";
    size_t shown = 0;
    // Depth first through the group tree, as the wizard's package grid shows it.
    std::function<void(int32_t, int)> walk = [&](int32_t parent, int depth) {
        const auto groups = service_->CreateGroupModel(mode, parent);
        for (int32_t g = 0; g < groups->RowCount(); ++g) {
            const std::string indent(static_cast<size_t>(depth) * 2, ' ');
            _Print("%s%s\n", indent.c_str(), Shown(groups->GetText(g, GroupModel::kGroupName)).c_str());
            const int32_t groupId = groups->GetInt(g, GroupModel::kGroupId);
            const auto packages = service_->CreatePackageModel(mode, groupId);
            for (int32_t p = 0; p < packages->RowCount(); ++p) {
                const auto found = byId.find(packages->GetInt(p, PackageModel::kId));
                // The short name comes from the package rows by id. It is "?" when the model
                // returns an id that no row has.
                const std::string name = found == byId.end() ? "?" : found->second->name;
                std::string state = StatusText(packages->GetInt(p, PackageModel::kStatus));
                const std::string old = packages->GetText(p, PackageModel::kOldVersion);
                // An old version replaces the status word entirely, giving for example "update for
                // 1.2, mandatory".
                if (!old.empty()) state = "update for " + old;
                if (packages->GetInt(p, PackageModel::kMandatory) != 0) state += ", mandatory";
                if (found != byId.end() && notHere(*found->second)) state += kNotHere;
                if (found != byId.end()) state += Saving(*found->second);
                _Print("%s  %-16s %-28s %-8s %10s  %s\n", indent.c_str(), Shown(name).c_str(),
                       Shown(packages->GetText(p, PackageModel::kName)).c_str(),
                       Shown(packages->GetText(p, PackageModel::kVersion)).c_str(),
                       SizeText(packages->GetInt64(p, PackageModel::kSize)).c_str(),
                       state.c_str());
                ++shown;
            }
            walk(groupId, depth + 1);
        }
    };
    walk(GroupModel::kTopLevel, 0);
    // The grid shows grouped packages only; a package without a group is still listed here.
    bool headed = false;
    for (const PackageRow& row : rows) {
        // With --installed, installed and downloaded packages are listed. Otherwise a package is
        // listed when its status is kStatusPreparing or below and it is not outdated. Packages
        // with at least one group were already shown by the walk.
        const bool listed = options_.installed
                                ? row.status == updaterlib::kStatusInstalled ||
                                      row.status == updaterlib::kStatusPrepared
                                : row.status <= updaterlib::kStatusPreparing && !row.outdated;
        if (!row.groups.empty() || !listed) continue;
        if (!headed) _Print("Not in any group\n");
        headed = true;
        _Print("  %-16s %-28s %-8s %10s  %s%s%s%s\n", Shown(row.name).c_str(),
               Shown(row.displayName).c_str(), Shown(row.version).c_str(),
               SizeText(row.size).c_str(), StatusText(row.status),
               row.mandatory ? ", mandatory" : "", notHere(row) ? kNotHere : "",
               Saving(row).c_str());
        ++shown;
    }
    // The message depends on the mode and on whether any row is known: no rows at all suggests
    // running sync.
    if (shown == 0) {
        _Print(options_.installed ? "No package is installed.\n"
                                  : rows.empty() ? "No package is known; run 'tovctl sync'.\n"
                                                 : "Nothing to install or update.\n");
    }
    return kExitOk;
}

// The selection's notes are printed even when there is nothing to do. An empty selection succeeds
// without touching the target and without setting copyBack_. held_ is filled only by _CheckRoom,
// which install and update call first and remove does not.
int Tovctl::_Apply(const Selection& selection, const char* verb) {
    for (const std::string& note : selection.notes) _Print("  %s\n", note.c_str());
    if (selection.orders.empty()) {
        _Print("Nothing to do.\n");
        return kExitOk;
    }
    // The target changes from here on: its database goes back, also after a failure.
    copyBack_ = true;
    if (factory_) factory_->HoldWhileLanding(held_, heldBytes_);
    if (!held_.empty()) {
        _Print("The target has no room for both versions: the old one waits on this computer "
               "while the new one lands\n");
    }
    // Each package lands as soon as it is downloaded and checked, while the next downloads;
    // one whose source lacks its file fails alone, and what landed before a failure stays.
    service_->InstallPackages(selection.orders);
    int32_t code = 0;
    std::string message;
    updaterlib::PackageOutcomes outcomes;
    const bool waited = _WaitForTask(kTaskProcess, code, message, outcomes);
    // A held old version comes back unless its new one was committed.
    if (!held_.empty() && !factory_->SettleHeld()) {
        std::fprintf(err_, "tovctl: an old version held on this computer could not be put "
                           "back yet; the next run with this card tries again\n");
    }
    if (!waited) return _Failed(verb, 17, "wait failed");
    if (code != 0) return _FailedWith(verb, code, message, outcomes);
    return kExitOk;
}

// With kUnknownFailure, the reason of the first failed package that has one replaces the message.
// The per-package lines follow the headline on standard error. They are worded for the factory's
// target, or for a folder when there is no factory.
int Tovctl::_FailedWith(const std::string& what, int32_t code, const std::string& message,
                        const updaterlib::PackageOutcomes& outcomes) {
    std::string said = message;
    if (code == kUnknownFailure) {
        // The service has no word for it ("something went wrong"); the package that failed
        // has (an unsafe path, a file another package owns).
        for (const updaterlib::PackageOutcome& outcome : outcomes) {
            if (outcome.kind == updaterlib::PackageOutcome::Kind::kFailed &&
                !outcome.reason.empty()) {
                said = outcome.reason;
                break;
            }
        }
    }
    const int result = _Failed(what, code, said);
    if (outcomes.empty()) return result;
    const updaterlib::OutcomeTarget target =
        factory_ ? factory_->Target() : updaterlib::OutcomeTarget::kFolder;
    for (const std::string& line : updaterlib::OutcomeLines(outcomes, target)) {
        std::fprintf(err_, "%s\n", line.c_str());
    }
    std::fflush(err_);
    return result;
}

// Room on either side counts as unknown when it was not reported: a target total of 0, or a failed
// VolumeSpace call or a zero total for the data folder. A fitting plan stores its held versions
// for _Apply. A failing plan prints the refusal and one line per package to install.
bool Tovctl::_CheckRoom(const Selection& selection, const std::vector<PackageRow>& rows) {
    if (!factory_) return true;  // the service checks its own data folder
    // The room the target reported when it was chosen; a size of 0 is a room not reported.
    const updaterlib::FreeRoom room{targetSpace_.totalBytes != 0, targetSpace_.freeBytes};
    updaterlib::FreeRoom computer;
    uint64_t total = 0;
    computer.known = quorvalib::platform::VolumeSpace(dataFolder_, computer.bytes, total) &&
                     total != 0;
    const updaterlib::RoomPlan plan = updaterlib::PlanRoom(
        updaterlib::RoomChangesOf(selection.orders, rows), room, computer);
    if (plan.Fits()) {
        held_ = plan.HeldVersions();
        heldBytes_ = plan.heldBytes;
        return true;
    }
    const updaterlib::OutcomeTarget target = factory_->Target();
    const std::string refusal = updaterlib::RoomRefusal(plan, target);
    std::fprintf(err_, "tovctl: %s: %s\n", options_.command.c_str(), refusal.c_str());
    // Each package's line in the system's own words, as a copy that ran out of room says it.
    const updaterlib::OutcomeTarget lacking =
        plan.TargetFits() ? updaterlib::OutcomeTarget::kFolder : target;
    const updaterlib::TaskError noRoom = updaterlib::TaskError::Make(
        updaterlib::TaskError::kSystem,
        lacking == updaterlib::OutcomeTarget::kDevice ? updaterlib::kDeviceDiskFull : ENOSPC);
    std::map<int32_t, const PackageRow*> byId;
    for (const PackageRow& row : rows) byId[row.id] = &row;
    updaterlib::PackageOutcomes outcomes;
    for (const updaterlib::PackageOrder& order : selection.orders) {
        const auto found = byId.find(order.id);
        // Removals and ids without a row get no line.
        if (found == byId.end() || order.operation != updaterlib::kOperationInstall) continue;
        updaterlib::PackageOutcome outcome;
        outcome.name = found->second->name;
        outcome.title = found->second->displayName;
        outcome.version = found->second->version;
        outcome.error = noRoom;
        outcome.reason = updaterlib::OutcomeReason(noRoom, lacking);
        // When a version of the same name is installed, its line says that the old version was
        // kept.
        for (const PackageRow& row : rows) {
            if (row.name == outcome.name && row.status == updaterlib::kStatusInstalled) {
                outcome.oldVersion = row.version;
                outcome.oldKept = true;
            }
        }
        outcomes.push_back(std::move(outcome));
    }
    for (const std::string& line : updaterlib::OutcomeLines(outcomes, target)) {
        std::fprintf(err_, "%s\n", line.c_str());
    }
    std::fflush(err_);
    return false;
}

int Tovctl::_Install() {
    std::vector<PackageRow> rows;
    if (!ReadPackageRows(*service_->Database(), rows)) {
        return _Failed("install", 8, "the package database cannot be read");
    }
    return _InstallNamed(rows, options_.packages, "install");
}

int Tovctl::_Update() {
    std::vector<PackageRow> rows;
    if (!ReadPackageRows(*service_->Database(), rows)) {
        return _Failed("update", 8, "the package database cannot be read");
    }
    std::vector<std::string> specs;
    for (const Update& update : FindUpdates(rows)) {
        specs.push_back(update.newest->name + "@" + update.newest->version);
    }
    return _InstallNamed(rows, specs, "update");
}

int Tovctl::_InstallNamed(const std::vector<PackageRow>& rows,
                          const std::vector<std::string>& specs, const char* verb) {
    Selection selection;
    std::string error;
    // SelectInstall turns the specs into orders or gives an error text, which is printed with the
    // verb.
    if (!SelectInstall(rows, specs, selection, error)) {
        std::fprintf(err_, "tovctl: %s: %s\n", verb, error.c_str());
        return kExitFailed;
    }
    std::map<int32_t, const PackageRow*> byId;
    for (const PackageRow& row : rows) byId[row.id] = &row;
    std::string names;
    for (const auto& order : selection.orders) {
        if (order.operation != updaterlib::kOperationInstall) continue;
        names += (names.empty() ? "" : ", ") + byId[order.id]->name + " " + byId[order.id]->version;
    }
    // The room check runs before anything about installing is printed, so a refusal is the only
    // output.
    if (!_CheckRoom(selection, rows)) return kExitFailed;
    if (!names.empty()) _Print("Installing %s\n", names.c_str());
    // Prints the download saving for each package to install that has one. Orders that are not
    // installs are skipped.
    for (const auto& order : selection.orders) {
        const PackageRow* row = byId[order.id];
        if (order.operation != updaterlib::kOperationInstall || !row) continue;
        const std::string saving =
            updaterlib::DownloadText({row->size, row->downloadSize}, row->type);
        if (!saving.empty()) {
            _Print("  %s %s: %s\n", row->name.c_str(), row->version.c_str(), saving.c_str());
        }
    }
    const int result = _Apply(selection, verb);
    if (result == kExitOk && !names.empty()) _Print("Installed %s\n", names.c_str());
    return result;
}

int Tovctl::_Remove() {
    std::vector<PackageRow> rows;
    if (!ReadPackageRows(*service_->Database(), rows)) {
        return _Failed("remove", 8, "the package database cannot be read");
    }
    Selection selection;
    std::string error;
    if (!SelectRemove(rows, options_.packages, selection, error)) {
        std::fprintf(err_, "tovctl: remove: %s\n", error.c_str());
        return kExitFailed;
    }
    std::string names;
    // The names come from the command line as given, not from the resolved selection.
    for (const std::string& name : options_.packages) names += (names.empty() ? "" : ", ") + name;
    _Print("Removing %s\n", names.c_str());
    const int result = _Apply(selection, "remove");
    if (result == kExitOk) _Print("Removed %s\n", names.c_str());
    return result;
}

// The target line appears only when a factory exists. A broken state still prints the three header
// lines, then fails.
int Tovctl::_Status() {
    const int32_t state = service_->GetState();
    if (factory_) _Print("target:           %s\n", installDir_.c_str());
    _Print("data folder:      %s\n", dataFolder_.c_str());
    _Print("service state:    %d (%s)\n", state, StateText(state));
    if (state == kStateBroken) {
        std::fprintf(err_, "tovctl: status failed: the package database in '%s' cannot be used\n",
                     dataFolder_.c_str());
        return kExitFailed;
    }
    auto database = service_->Database();
    int32_t dbVersion = -1;
    {
        // The version query runs under the database's lock. dbVersion stays -1 when the query
        // fails or returns no row, and the status then fails.
        std::lock_guard guard(database->Lock());
        quorvalib::sqlite::Command version(*database);
        if (version.Create("SELECT db_version FROM app_info") && version.GetRow()) {
            dbVersion = version.GetInt(0);
        }
    }
    std::vector<PackageRow> rows;
    if (dbVersion < 0 || !ReadPackageRows(*database, rows)) {
        std::fprintf(err_, "tovctl: status failed: the package database cannot be read\n");
        return kExitFailed;
    }
    // counts[...] gives 0 for a status that no row has, so every status printed has a number.
    std::map<int32_t, size_t> counts;
    size_t offered = 0;
    for (const PackageRow& row : rows) {
        ++counts[row.status];
        offered += row.outdated ? 0 : 1;
    }
    _Print("database version: %d\n", dbVersion);
    const Aini& settings = settings_ ? *settings_ : quorvalib::files::GetSettings();
    const Astring server = settings.ReadString(updaterlib::SynchronizationService::kSection,
                                               updaterlib::SynchronizationService::kPackagesUrlKey);
    // The server is read from the run's settings copy when one exists, so a --server value shows
    // here. An empty value prints "(default)".
    _Print("update server:    %s\n", server.empty() ? "(default)" : server.c_str());
    _Print("packages:         %zu offered, %zu installed, %zu downloaded, %zu downloading\n",
           offered, counts[updaterlib::kStatusInstalled], counts[updaterlib::kStatusPrepared],
           counts[updaterlib::kStatusPreparing]);
    return kExitOk;
}

}  // namespace tovctl
