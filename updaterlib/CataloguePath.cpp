#include "updaterlib/CataloguePath.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "quorvalib/localization/LocaleManager.h"
#include "updaterlib/SafePath.h"

namespace updaterlib {
namespace {

using quorvalib::localization::FillIn;
using quorvalib::localization::Translated;

// Names at the top of an installation folder that belong to the client: the package database
// and SQLite's files beside it, the device's package list, the working folder's lock and the
// catalogue's own folder ("updates/updates.xml").
constexpr std::array<std::string_view, 7> kOwnTopNames = {
    "packages", "packages-journal", "packages-wal", "packages-shm",
    "package.dat", ".tovwizard.lock", "updates",
};

// Device names FAT and the device's file system keep for themselves, with any extension.
constexpr std::array<std::string_view, 4> kReservedDevices = {"con", "prn", "aux", "nul"};

// Suffixes of the client's temporary names: a download in progress ("<name>~"), a staged or
// set-aside file ("<name>.<id>.tov-new~", "...tov-old~") and a database being written.
bool IsTemporaryName(std::string_view name) { return !name.empty() && name.back() == '~'; }

bool IsReservedDeviceName(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    for (const std::string_view device : kReservedDevices) {
        if (stem == device) return true;
    }
    return stem.size() == 4 && (stem.substr(0, 3) == "com" || stem.substr(0, 3) == "lpt") &&
           stem[3] >= '1' && stem[3] <= '9';
}

std::string Problem(const char* key, const char* english, const std::string& path) {
    return FillIn(Translated(key, english), {path});
}

}  // namespace

std::string FatComparableName(std::string_view part) {
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
    std::string name(part);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string ComparableCataloguePlace(std::string_view targetDir, std::string_view filePath) {
    std::string place;
    for (const std::string_view part : {targetDir, filePath}) {
        for (const std::string_view name : PathParts(part)) {
            const std::string comparable = FatComparableName(name);
            if (comparable.empty()) continue;
            if (!place.empty()) place += '/';
            place += comparable;
        }
    }
    return place;
}

std::string CataloguePathProblem(std::string_view targetDir, std::string_view filePath) {
    std::string shown(targetDir);
    if (!shown.empty() && !filePath.empty()) shown += '/';
    shown += filePath;
    if (!IsSafeRelativePath(targetDir, true) || !IsSafeRelativePath(filePath, false)) {
        return Problem("PATH_OUTSIDE", "%1: the path leaves the installation folder", shown);
    }
    const std::vector<std::string_view> parts = PathParts(shown);
    if (parts.empty()) {
        return Problem("PATH_OUTSIDE", "%1: the path leaves the installation folder", shown);
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string name = FatComparableName(parts[i]);
        if (name.empty()) {
            // ".", "...", ". ": FAT keeps nothing of such a name (or takes it for the folder).
            return Problem("PATH_FAT_EMPTY",
                           "%1: a name the card's file system cannot keep", shown);
        }
        if (IsReservedDeviceName(name)) {
            return Problem("PATH_FAT_RESERVED",
                           "%1: a name reserved by the card's file system", shown);
        }
        if (IsTemporaryName(name) ||
            (i == 0 && std::find(kOwnTopNames.begin(), kOwnTopNames.end(), name) !=
                           kOwnTopNames.end())) {
            return Problem("PATH_OWN_NAME",
                           "%1: the name of one of the installer's own files", shown);
        }
    }
    return {};
}

}  // namespace updaterlib
