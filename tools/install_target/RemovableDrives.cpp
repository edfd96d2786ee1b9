/*
 * Lists the drives the user may install to: the system's removable volumes first, then the
 * existing folders named in a colon-separated list. Every root passes through DriveRootOf, so
 * listing, removing duplicates and FindDrive all compare the same absolute, normalised form ending
 * in "/". A LogicalDrive uses its root for both its root and its letter.
 */
#include "tools/install_target/RemovableDrives.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "quorvalib/platform/FileInfo.h"

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;

LogicalDrive MakeDrive(const Astring& root, uint64_t freeBytes, uint64_t totalBytes) {
    LogicalDrive drive;
    drive.root = root;
    drive.letter = root;
    drive.freeBytes = freeBytes;
    drive.totalBytes = totalBytes;
    return drive;
}

bool Listed(const std::vector<LogicalDrive>& drives, const Astring& root) {
    for (const LogicalDrive& drive : drives) {
        if (drive.root == root) return true;
    }
    return false;
}

}  // namespace

// For example, "/media/./card" becomes "/media/card/"; a relative path is resolved against the
// current directory.
Astring DriveRootOf(const Astring& folder) {
    if (folder.empty()) return {};
    std::error_code ec;
    fs::path path = fs::absolute(fs::path(folder.str()), ec);
    // If the path cannot be made absolute, it is normalised as given.
    if (ec) path = folder.str();
    std::string text = path.lexically_normal().string();
    if (!text.ends_with('/')) text += '/';
    return Astring(text);
}

std::vector<LogicalDrive> ListRemovableDrives(const quorvalib::platform::VolumeSources& sources,
                                              const char* extraDrives) {
    std::vector<LogicalDrive> drives;
    for (const auto& volume : quorvalib::platform::ListRemovableVolumes(sources)) {
        drives.push_back(
            MakeDrive(DriveRootOf(Astring(volume.mountPoint)), volume.freeBytes,
                      volume.totalBytes));
    }
    // A null list is treated as empty.
    std::string_view rest = extraDrives ? extraDrives : "";
    // Empty segments, as in "a::b", give an empty folder whose root is empty, so they are skipped.
    while (!rest.empty()) {
        const size_t end = rest.find(':');
        const std::string_view folder = rest.substr(0, end);
        // Without another ':', the rest is the last segment and the loop ends after it.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const Astring root = DriveRootOf(Astring(folder));
        // Duplicates are dropped against everything already listed, system volumes included, so
        // the first occurrence keeps its place.
        if (root.empty() || Listed(drives, root)) continue;
        std::error_code ec;
        uint64_t freeBytes = 0;
        uint64_t totalBytes = 0;
        // A folder that is missing, not a directory, or whose space cannot be read is skipped.
        if (!fs::is_directory(root.str(), ec) ||
            !quorvalib::platform::VolumeSpace(root.str(), freeBytes, totalBytes)) {
            continue;
        }
        drives.push_back(MakeDrive(root, freeBytes, totalBytes));
    }
    return drives;
}

std::vector<LogicalDrive> ListRemovableDrives() {
    // Default volume sources, with the extra folders read from the environment.
    return ListRemovableDrives({}, std::getenv(kExtraDrivesVariable));
}

// The match is on the whole normalised root, so a folder that is only a prefix of a root never
// matches.
bool FindDrive(const std::vector<LogicalDrive>& drives, const Astring& folder,
               LogicalDrive& found) {
    const Astring root = DriveRootOf(folder);
    for (const LogicalDrive& drive : drives) {
        if (drive.root == root) {
            found = drive;
            return true;
        }
    }
    return false;
}

}  // namespace kestrova_wizard
