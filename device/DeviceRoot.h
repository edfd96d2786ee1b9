#pragma once

// A device root folder on this machine seen as a Windows CE device: "\" separated paths are
// mapped into the folder without regard to letter case (as on the device's FAT volumes) and
// never lead out of it; the volumes of the profile are top-level folders of the root.
// Paths are resolved from a descriptor of the root, one folder descriptor after the other and
// never through a symbolic link, so a folder swapped for a link while a request runs cannot
// lead out of the root: the caller works on the opened folder and the name inside it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include <memory>

#include "device/CeTypes.h"
#include "device/DeviceProfile.h"
#include "quorvalib/files/UniqueFd.h"

namespace device {

using quorvalib::files::UniqueFd;

struct ResolvedPath {
    std::filesystem::path host;  // inside the root; for logs and figures only, never opened
    UniqueFd parent;             // the opened folder that holds `name`
    std::string name;            // the entry in `parent` (as stored when it exists); "." for "\"
    bool exists = false;         // false: only the last component is missing
    bool isDirectory = false;
    struct stat info {};         // of the entry, when it exists
};

// Opens `name` inside the folder `folder` without following a symbolic link (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else O_NOFOLLOW). -1 with
// errno on failure (ELOOP for a link).
int OpenBeneath(int folder, const std::string& name, int flags, mode_t mode = 0);
// The opened entry of a resolved path (a folder: O_RDONLY | O_DIRECTORY); -1 with errno.
int OpenResolved(const ResolvedPath& path, int flags, mode_t mode = 0);

struct VolumeFigures {
    uint64_t freeToCaller = 0;
    uint64_t total = 0;
    uint64_t totalFree = 0;
};

class DeviceRoot {
public:
    // The folder must exist; it is taken with symbolic links resolved. Logs on channel
    // DeviceRoot and gives nothing when it is not a folder.
    static std::optional<DeviceRoot> Open(const std::filesystem::path& folder,
                                          DeviceProfile profile);

    const std::filesystem::path& Folder() const { return folder_; }
    // The descriptor of the root folder, open for the root's lifetime.
    int FolderFd() const { return folderFd_->Get(); }
    const DeviceProfile& Profile() const { return profile_; }

    // ERROR_SUCCESS, or the device's error for the path: ERROR_INVALID_NAME (a component the
    // FAT volumes refuse, "." or ".."), ERROR_PATH_NOT_FOUND (a missing or non-folder parent),
    // ERROR_ACCESS_DENIED (a symbolic link on the way, which could lead out of the root),
    // ERROR_TOO_MANY_OPEN_FILES (no descriptor left).
    // Relative paths are taken from the root, as the device has no current folder.
    DWORD Resolve(std::u16string_view devicePath, ResolvedPath& out) const;

    // The device path ("\" separated, the names as stored) of a file inside the root.
    std::optional<std::u16string> DevicePathOf(const std::filesystem::path& host) const;

    // Names of the declared volumes that are present (their folder exists) and that the
    // storage-card enumeration lists, in profile order.
    std::vector<std::u16string> PresentCards() const;

    // Free space of the volume that holds the folder `devicePath`: with a configured capacity,
    // free = capacity minus the bytes stored on that volume; else the host file system's
    // figures. ERROR_SUCCESS or the error (ERROR_DIRECTORY when it names a file).
    DWORD FreeSpace(std::u16string_view devicePath, VolumeFigures& out) const;

private:
    DeviceRoot(std::filesystem::path folder, std::shared_ptr<UniqueFd> folderFd,
               DeviceProfile profile);
    // The present declared volume whose folder is the first component below the root.
    const VolumeProfile* _VolumeOf(const std::filesystem::path& host,
                                   std::filesystem::path& volumeFolder) const;
    uint64_t _BytesStored(const std::filesystem::path& volumeFolder, bool objectStore) const;

    std::filesystem::path folder_;
    std::shared_ptr<UniqueFd> folderFd_;
    DeviceProfile profile_;
};

}  // namespace device
