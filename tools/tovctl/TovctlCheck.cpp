// tovctl check: are there newer versions for the target used last? The working folder keeps
// that target's package database as last seen; a copy of it is synchronized, so neither the
// target nor the working copy changes, and the card need not be inserted.

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "quorvalib/localization/LocaleManager.h"
#include "tools/kestrova_wizard/app/CommandLine.h"
#include "tools/kestrova_wizard/app/DataFolder.h"
#include "tools/kestrova_wizard/app/LanguageChoice.h"
#include "tools/kestrova_wizard/app/LastTarget.h"
#include "tools/kestrova_wizard/app/UserSettings.h"
#include "tools/install_target/WorkingFolder.h"
#include "tools/tovctl/DesktopNotice.h"
#include "tools/tovctl/PackageSelection.h"
#include "tools/tovctl/StopSignal.h"
#include "tools/tovctl/TemporaryFolder.h"
#include "tools/tovctl/Tovctl.h"
#include "updaterlib/Package.h"
#include "updaterlib/UpdaterService.h"

namespace tovctl {
namespace {

namespace fs = std::filesystem;

// The database's file name in the working folder, reused for the copy in the scratch folder.
constexpr char kDatabaseName[] = "packages";

}  // namespace

int Tovctl::_Check() {
    // Without --data-folder, the wizard's working folder, the one installs onto a target leave
    // their database in.
    const std::string working =
        options_.dataFolder.empty() ? kestrova_wizard::WorkingFolder().str() : options_.dataFolder;
    const fs::path database = fs::path(working) / kDatabaseName;
    std::error_code ec;
    if (!fs::is_regular_file(database, ec)) {
        std::fprintf(err_, "tovctl: check: no target has been used from '%s' yet; install onto a "
                           "card or device first\n", working.c_str());
        return kExitFailed;
    }
    std::string target = wizard::LastTargetName(working);
    // With no recorded target name, the folder's path names the target in the messages.
    if (target.empty()) target = working;

    // Only the copy in this temporary folder is synchronized, so the working folder's database
    // stays as last seen.
    TemporaryFolder scratch("tovctl-check");
    if (scratch.Path().empty() ||
        !fs::copy_file(database, fs::path(scratch.Path()) / kDatabaseName, ec)) {
        std::fprintf(err_, "tovctl: check: the package database cannot be copied\n");
        return kExitFailed;
    }
    dataFolder_ = scratch.Path();
    // A lambda, so every return inside it still reaches _Stop below.
    const int result = [&] {
        if (!_Start()) return static_cast<int>(kExitFailed);
        const int synced = _Sync();
        if (synced != kExitOk) return synced;
        std::vector<PackageRow> rows;
        if (!ReadPackageRows(*service_->Database(), rows)) {
            std::fprintf(err_, "tovctl: check: the package database cannot be read\n");
            return static_cast<int>(kExitFailed);
        }
        // The highest offered version above the installed one, per package name.
        std::map<std::string, const PackageRow*> installed;
        for (const PackageRow& row : rows) {
            // Should one name have several installed rows, the last one read is the one compared
            // against.
            if (row.status == updaterlib::kStatusInstalled) installed[row.name] = &row;
        }
        std::map<std::string, const PackageRow*> newer;
        for (const PackageRow& row : rows) {
            const auto old = installed.find(row.name);
            // Skipped are outdated rows, installed rows, names not installed at all, and versions
            // not above the installed one.
            if (row.outdated || row.status == updaterlib::kStatusInstalled ||
                old == installed.end() || CompareVersions(row.version, old->second->version) <= 0) {
                continue;
            }
            const PackageRow*& best = newer[row.name];
            // Of several newer versions of one name, the highest by CompareVersions is kept.
            if (!best || CompareVersions(row.version, best->version) > 0) best = &row;
        }
        if (newer.empty()) {
            _Print("No updates for %s.\n", target.c_str());
            return static_cast<int>(kExitOk);
        }
        // True only when every package with an update is a map, which changes the summary's
        // wording.
        bool allMaps = true;
        for (const auto& [name, row] : newer) {
            allMaps = allMaps && row->type == updaterlib::kTypeMap;
        }
        const std::string summary = UpdateSummary(newer.size(), allMaps, target);
        _Print("%s:\n", summary.c_str());
        for (const auto& [name, row] : newer) {
            _Print("  %-16s %-28s %s -> %s\n", name.c_str(), row->displayName.c_str(),
                   installed[name]->version.c_str(), row->version.c_str());
        }
        if (options_.notify) {
            // The notice is the desktop's: it speaks the user's language, chosen as the wizard
            // chooses it (its "Language" setting, else the locale); the lines above stay English.
            std::unique_ptr<quorvalib::localization::LocaleManager> locales;
            // A LocaleManager is made only when none exists; the one made here is owned by
            // `locales` and dropped when the lambda ends.
            if (!quorvalib::localization::LocaleManager::Instance()) {
                locales = std::make_unique<quorvalib::localization::LocaleManager>(
                    Astring(wizard::DataFolder()));
            }
            const wizard::UserSettings user;
            const int32_t language = wizard::ChooseLanguage(
                wizard::StartArguments{}, user.Language(), wizard::UserLocaleName());
            quorvalib::localization::LocaleManager::Instance()->SetLanguage(
                static_cast<uint32_t>(language));
            PostUpdateNotice(UpdateSummary(newer.size(), allMaps, target), err_, stop_.Fd());
        }
        // Updates found give kExitUpdates whether or not a notice was posted; none found gave
        // kExitOk above.
        return static_cast<int>(kExitUpdates);
    }();
    _Stop();
    return result;
}

}  // namespace tovctl
