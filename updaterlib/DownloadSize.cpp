/*
 * Works out, for each package version in the database, how many bytes installing it downloads.
 * ReadDownloadSizes reads the versions and their files under the database lock and records the
 * digest of each installed file by package name and place. For each file of a version not
 * installed, it looks up that digest, asks the database for the file's patches and lets
 * ChoosePatch pick one. DownloadOf then combines a version's chosen patch sizes with its package
 * size and file count; DownloadText turns a saving into words.
 */
#include "updaterlib/DownloadSize.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>

#include "quorvalib/localization/LocaleManager.h"
#include "quorvalib/sqlite/Command.h"
#include "updaterlib/Md5Text.h"
#include "updaterlib/Package.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/PatchChoice.h"
#include "updaterlib/RoomPlan.h"

namespace updaterlib {
namespace {

// A NULL column reads as an empty string.
std::string Text(quorvalib::sqlite::Command& command, const char* column) {
    const char* text = command.GetText(column);
    return text ? text : "";
}

}  // namespace

// Examples with whole 1000 and 3 files. Patches {100, 200, 300} cover every file: min(600, 1000)
// gives 600. Patches {100, 200} cover two files: clamp(700, 300, 1000) gives 700. Without patches,
// or with a whole of 0 or less, bytes stays equal to whole and the size is not Patched.
DownloadSize DownloadOf(int64_t whole, size_t files, const std::vector<uint64_t>& patches) {
    DownloadSize size{whole, whole};
    if (patches.empty() || whole <= 0) return size;
    int64_t patched = 0;
    for (const uint64_t bytes : patches) patched += static_cast<int64_t>(bytes);
    if (patches.size() >= files) {
        size.bytes = std::min(patched, whole);
    } else {
        // The other files' sizes are not known: each patched file is at least twice its patch.
        size.bytes = std::clamp(whole - patched, std::min(patched, whole), whole);
    }
    return size;
}

bool ReadDownloadSizes(PackageDatabase& database, std::map<int32_t, DownloadSize>& sizes) {
    sizes.clear();
    // The lock is held until the function returns, across both queries and every GetFilePatches
    // call.
    std::lock_guard guard(database.Lock());
    struct Version {
        std::string name;
        bool installed = false;
        int64_t size = 0;
    };
    std::map<int32_t, Version> versions;
    quorvalib::sqlite::Command packages(database);
    // On any failure `sizes` is left empty, since it is cleared above and filled only at the end.
    if (!packages.Create("SELECT id, name, status, size FROM tov_packages")) return false;
    while (packages.GetRow()) {
        versions[packages.GetInt("id")] = {Text(packages, "name"),
                                           packages.GetInt("status") == kStatusInstalled,
                                           packages.GetInt64("size")};
    }
    struct File {
        int32_t id;
        int32_t pkgid;
        std::string place;  // target_dir and file_path
        std::string md5;
    };
    std::vector<File> files;
    quorvalib::sqlite::Command fileRows(database);
    if (!fileRows.Create("SELECT id, pkgid, target_dir, file_path, md5 FROM tov_package_files "
                         "ORDER BY id")) {
        return false;
    }
    // The installed file's recorded digest by package name and place.
    std::map<std::pair<std::string, std::string>, std::string> installed;
    std::map<int32_t, size_t> fileCounts;
    while (fileRows.GetRow()) {
        // The '\n' joint keeps ("a", "b/c") and ("a/b", "c") apart as places.
        File file{fileRows.GetInt("id"), fileRows.GetInt("pkgid"),
                  Text(fileRows, "target_dir") + '\n' + Text(fileRows, "file_path"),
                  Text(fileRows, "md5")};
        const auto version = versions.find(file.pkgid);
        // Files whose version has no package row are left out of every count.
        if (version == versions.end()) continue;
        if (version->second.installed) {
            // If two installed versions of one name share a place, the file with the higher id
            // wins, as rows come in id order.
            installed[{version->second.name, file.place}] = file.md5;
        }
        ++fileCounts[file.pkgid];
        files.push_back(std::move(file));
    }
    std::map<int32_t, std::vector<uint64_t>> patched;
    std::vector<PackageFilePatch> patches;
    for (const File& file : files) {
        const Version& version = versions[file.pkgid];
        // Installed versions are never patched; they keep their whole size.
        if (version.installed) continue;
        const auto old = installed.find({version.name, file.place});
        std::vector<uint8_t> oldMd5;
        // A file with no installed counterpart, or whose recorded digest does not parse, costs its
        // whole.
        if (old == installed.end() || !Md5TextToBytes(old->second, oldMd5)) continue;
        if (database.GetFilePatches(file.id, patches) != PackageDatabase::kOk) return false;
        // A package of one file: its size is the file's, and a patch must be smaller.
        const uint64_t wholeFile = fileCounts[file.pkgid] == 1
                                       ? static_cast<uint64_t>(std::max<int64_t>(version.size, 0))
                                       : 0;
        if (const PackageFilePatch* patch = ChoosePatch(patches, oldMd5, wholeFile)) {
            patched[file.pkgid].push_back(patch->size);
        }
    }
    // Every version gets an entry, including those with no files; operator[] gives them a count of
    // 0 and no patches.
    for (const auto& [id, version] : versions) {
        sizes[id] = DownloadOf(version.size, fileCounts[id], patched[id]);
    }
    return true;
}

std::string DownloadText(const DownloadSize& size, int32_t type) {
    using quorvalib::localization::FillIn;
    using quorvalib::localization::Translated;
    // Empty whenever nothing is saved, so a caller can show the result only when it is non-empty.
    if (!size.Patched()) return {};
    const std::string bytes = RoomSizeText(static_cast<uint64_t>(size.bytes));
    const std::string whole = RoomSizeText(static_cast<uint64_t>(size.whole));
    if (type == kTypeMap) {
        return FillIn(Translated("DOWNLOAD_PATCHED_MAP", "%1 to download (%2 map)"),
                      {bytes, whole});
    }
    return FillIn(Translated("DOWNLOAD_PATCHED", "%1 to download (%2 in all)"), {bytes, whole});
}

}  // namespace updaterlib
