/*
 * Maps Windows CE device paths onto a host folder and answers volume questions about it. Resolve
 * turns a "\" path into an opened parent folder plus a stored entry name. It walks from the root
 * descriptor one folder at a time: FindEntryAt matches each component without regard to case,
 * symbolic links are refused, and OpenBeneath opens only folders directly below the current one.
 * FreeSpace resolves a folder, picks its volume through _VolumeOf, and either subtracts
 * _BytesStored from the profile's capacity or asks statvfs. DevicePathOf goes the other way, and
 * PresentCards checks the profile's card volumes against the root's folders.
 */
#include "device/DeviceRoot.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>

#include "common/debug/Log.h"
#include "device/Utf16.h"

TOV_DEFINE_LOG_CHANNEL(DeviceRoot);

namespace fs = std::filesystem;

namespace device {
namespace {

// Both separators split, and empty components are dropped, so "\\a//b\\" gives {"a", "b"} and "\\"
// gives none.
std::vector<std::string> SplitDevicePath(std::string_view path) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : path) {
        if (c == '\\' || c == '/') {
            if (!part.empty()) {
                parts.push_back(std::move(part));
                // A moved-from string is only valid but unspecified, so it is cleared before the
                // next component is built in it.
                part.clear();
            }
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(std::move(part));
    }
    return parts;
}

// The entry of the folder `folder` called `name` without regard to case (the exact name
// wins), with its status as stored (a link is not followed). False when there is none.
bool FindEntryAt(int folder, const std::string& name, std::string& actual, struct stat& info) {
    // The exact name is tried first, so an entry differing only in case is never chosen over it
    // and the folder is read only on a miss.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        actual = name;
        return true;
    }
    // A separate descriptor is needed because closedir closes the one fdopendir took; the caller's
    // `folder` stays open.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return false;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
    if (!dir) {
        ::close(listing);
        return false;
    }
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string_view candidate = item->d_name;
        // Among names differing only in case, the first that readdir returns wins.
        if (candidate == "." || candidate == ".." || !EqualNoCase(candidate, name)) {
            continue;
        }
        // An entry removed between readdir and this call is passed over and the search goes on.
        if (::fstatat(folder, item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            actual = item->d_name;
            return true;
        }
    }
    return false;
}

// The entry of `folder` called `name` without regard to case; the exact name wins.
std::optional<fs::path> FindEntry(const fs::path& folder, const std::string& name) {
    struct stat info;
    const fs::path exact = folder / name;
    // lstat, so an exactly named link is returned as the link itself; PresentCards then rejects it
    // as no folder.
    if (lstat(exact.c_str(), &info) == 0) {
        return exact;
    }
    std::error_code error;
    // A listing error ends the scan and counts as not found.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (EqualNoCase(it->path().filename().string(), name)) {
            return it->path();
        }
    }
    return std::nullopt;
}

DWORD ErrorOfOpen(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_ACCESS_DENIED;  // ELOOP, EXDEV: a link on the way
    }
}

}  // namespace

int OpenBeneath(int folder, const std::string& name, int flags, mode_t mode) {
    // Known absent after the first ENOSYS, so older kernels pay for the probe once.
    static std::atomic<bool> noOpenat2{false};
    // Relaxed order suffices: the flag only records a missing syscall, and a race costs at most
    // one more probe per thread.
    if (!noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        // O_NOFOLLOW makes a link as the last component fail with ELOOP, which RESOLVE_NO_SYMLINKS
        // alone would also do.
        how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof(how));
        // Every failure but ENOSYS, ELOOP and EXDEV included, is the caller's answer.
        if (fd >= 0 || errno != ENOSYS) {
            return static_cast<int>(fd);
        }
        noOpenat2.store(true, std::memory_order_relaxed);
    }
    // openat with O_NOFOLLOW checks only the last component, so names that could climb or descend
    // are refused with EXDEV, as RESOLVE_BENEATH would.
    if (name.find('/') != std::string::npos || name == "..") {
        errno = EXDEV;
        return -1;
    }
    return ::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int OpenResolved(const ResolvedPath& path, int flags, mode_t mode) {
    return OpenBeneath(path.parent.Get(), path.name, flags, mode);
}

DeviceRoot::DeviceRoot(fs::path folder, std::shared_ptr<UniqueFd> folderFd,
                       DeviceProfile profile)
    : folder_(std::move(folder)), folderFd_(std::move(folderFd)), profile_(std::move(profile)) {}

std::optional<DeviceRoot> DeviceRoot::Open(const fs::path& folder, DeviceProfile profile) {
    std::error_code error;
    // folder_ is kept canonical because DevicePathOf compares canonical host paths against it.
    fs::path canonical = fs::canonical(folder, error);
    auto folderFd = std::make_shared<UniqueFd>(
        error ? -1 : ::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (error || !*folderFd) {
        TOV_LOG_ERROR(DeviceRoot, "device::DeviceRoot::Open: '%s' is not a folder",
                      folder.string());
        return std::nullopt;
    }
    return DeviceRoot(std::move(canonical), std::move(folderFd), std::move(profile));
}

DWORD DeviceRoot::Resolve(std::u16string_view devicePath, ResolvedPath& out) const {
    // A NUL would cut the name the host sees short of the name the device was given.
    if (devicePath.find(u'\0') != std::u16string_view::npos) {
        return ERROR_INVALID_NAME;
    }
    bool valid = true;
    const std::string utf8 = ToUtf8(devicePath, &valid);
    if (!valid) {
        return ERROR_INVALID_NAME;
    }
    const std::vector<std::string> parts = SplitDevicePath(utf8);
    for (const auto& part : parts) {
        if (!IsValidComponentName(part)) {
            return ERROR_INVALID_NAME;
        }
    }
    out = ResolvedPath();
    // The folder walked so far: the root's descriptor, then each opened folder in turn.
    UniqueFd opened;
    // Until a folder is opened the walk starts from the root's descriptor, which folderFd_ keeps
    // owning.
    const auto current = [&] { return opened ? opened.Get() : FolderFd(); };
    const auto takeParent = [&]() -> DWORD {
        if (!opened) {
            // The root's descriptor is shared, so the parent handed out is a duplicate that
            // ResolvedPath can close on its own.
            opened.Reset(::fcntl(FolderFd(), F_DUPFD_CLOEXEC, 0));
            if (!opened) return ErrorOfOpen(errno);
        }
        out.parent = std::move(opened);
        return ERROR_SUCCESS;
    };
    fs::path host = folder_;
    // "\" or an empty path names the root itself: name "." in a duplicate of the root descriptor.
    if (parts.empty()) {
        if (const DWORD error = takeParent(); error != ERROR_SUCCESS) return error;
        out.host = std::move(host);
        out.name = ".";
        out.exists = out.isDirectory = ::fstat(out.parent.Get(), &out.info) == 0;
        return out.exists ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        std::string actual;
        struct stat info;
        if (!FindEntryAt(current(), parts[i], actual, info)) {
            // A missing folder on the way fails; a missing last component succeeds with exists
            // false, so callers can create it.
            if (!last) {
                return ERROR_PATH_NOT_FOUND;
            }
            if (const DWORD error = takeParent(); error != ERROR_SUCCESS) return error;
            out.host = host / parts[i];
            out.name = parts[i];
            return ERROR_SUCCESS;
        }
        // The stored spelling is used, so host matches the disk's letter case.
        host /= actual;
        // Links are refused at every component, the last included.
        if (S_ISLNK(info.st_mode)) {
            return ERROR_ACCESS_DENIED;
        }
        if (last) {
            if (const DWORD error = takeParent(); error != ERROR_SUCCESS) return error;
            out.host = std::move(host);
            out.name = std::move(actual);
            out.exists = true;
            out.isDirectory = S_ISDIR(info.st_mode);
            out.info = info;
            return ERROR_SUCCESS;
        }
        if (!S_ISDIR(info.st_mode)) {
            return ERROR_PATH_NOT_FOUND;
        }
        // The decisive step: whatever the name is now, only a folder below this one opens.
        UniqueFd next(OpenBeneath(current(), actual, O_RDONLY | O_DIRECTORY));
        if (!next) {
            return ErrorOfOpen(errno);
        }
        // Assigning closes the previous folder, so at most one intermediate descriptor is open.
        opened = std::move(next);
    }
    return ERROR_PATH_NOT_FOUND;  // not reached: the last part returns
}

std::optional<std::u16string> DeviceRoot::DevicePathOf(const fs::path& host) const {
    std::error_code error;
    // weakly_canonical allows a missing tail while resolving links in the existing part, matching
    // how folder_ was taken.
    const fs::path canonical = fs::weakly_canonical(host, error);
    if (error) {
        return std::nullopt;
    }
    auto root = folder_.begin();
    auto it = canonical.begin();
    // The prefix is checked component by component, so "/x/root2" is not taken as inside
    // "/x/root".
    for (; root != folder_.end(); ++root, ++it) {
        if (it == canonical.end() || *it != *root) {
            return std::nullopt;
        }
    }
    std::u16string path;
    for (; it != canonical.end(); ++it) {
        // A trailing separator yields an empty last component, which adds nothing.
        if (it->empty()) {
            continue;
        }
        path += u'\\';
        path += ToUtf16(it->string());
    }
    return path.empty() ? std::u16string(u"\\") : path;
}

const VolumeProfile* DeviceRoot::_VolumeOf(const fs::path& host, fs::path& volumeFolder) const {
    volumeFolder = folder_;
    // Lexical only: no file system access.
    const fs::path relative = host.lexically_relative(folder_);
    if (relative.empty() || relative == ".") {
        return &profile_.ObjectStore();
    }
    const std::string first = relative.begin()->string();
    const VolumeProfile* volume = profile_.FindVolume(first);
    std::error_code error;
    // A path outside any declared volume, or under one whose folder is absent, counts against the
    // object store.
    if (!volume || !fs::is_directory(folder_ / first, error)) {
        return &profile_.ObjectStore();
    }
    volumeFolder = folder_ / first;
    return volume;
}

std::vector<std::u16string> DeviceRoot::PresentCards() const {
    std::vector<std::u16string> cards;
    for (const auto& volume : profile_.Volumes()) {
        const auto entry = FindEntry(folder_, volume.name);
        struct stat info;
        // lstat, so a link named like a card volume does not make it present.
        if (volume.card && entry && lstat(entry->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            cards.push_back(ToUtf16(entry->filename().string()));
        }
    }
    return cards;
}

uint64_t DeviceRoot::_BytesStored(const fs::path& volumeFolder, bool objectStore) const {
    uint64_t bytes = 0;
    std::error_code error;
    // A walk error stops it and returns the bytes counted so far.
    fs::recursive_directory_iterator it(volumeFolder, error), end;
    for (; !error && it != end; it.increment(error)) {
        // Declared volume folders sit at the top of the object store, so they are skipped to avoid
        // counting their files twice.
        if (objectStore && it.depth() == 0 && it->is_directory(error) &&
            profile_.FindVolume(it->path().filename().string())) {
            it.disable_recursion_pending();  // another volume's bytes
            continue;
        }
        struct stat info;
        // Only regular files count, by st_size rather than allocated blocks.
        if (lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            bytes += static_cast<uint64_t>(info.st_size);
        }
    }
    return bytes;
}

DWORD DeviceRoot::FreeSpace(std::u16string_view devicePath, VolumeFigures& out) const {
    ResolvedPath resolved;
    if (const DWORD error = Resolve(devicePath, resolved); error != ERROR_SUCCESS) {
        return error;
    }
    if (!resolved.exists) {
        return ERROR_PATH_NOT_FOUND;
    }
    if (!resolved.isDirectory) {
        return ERROR_DIRECTORY;
    }
    fs::path volumeFolder;
    const VolumeProfile* volume = _VolumeOf(resolved.host, volumeFolder);
    if (volume->capacity) {
        // With capacity 100 MB and 30 MB stored, total is 100 and free 70; with 120 MB stored,
        // free is 0 rather than a wrapped value.
        const uint64_t stored = _BytesStored(volumeFolder, volume == &profile_.ObjectStore());
        const uint64_t capacity = *volume->capacity;
        out.total = capacity;
        out.freeToCaller = out.totalFree = stored < capacity ? capacity - stored : 0;
        return ERROR_SUCCESS;
    }
    struct statvfs figures;
    if (statvfs(volumeFolder.c_str(), &figures) != 0) {
        TOV_LOG_ERROR(DeviceRoot, "device::DeviceRoot::FreeSpace: statvfs of '%s' failed",
                      volumeFolder.string());
        return ERROR_PATH_NOT_FOUND;
    }
    // Each factor is widened before multiplying so large volumes do not overflow a 32-bit product.
    out.total = uint64_t{figures.f_blocks} * figures.f_frsize;
    // f_bavail leaves out blocks reserved for the superuser, which f_bfree includes.
    out.freeToCaller = uint64_t{figures.f_bavail} * figures.f_frsize;
    out.totalFree = uint64_t{figures.f_bfree} * figures.f_frsize;
    return ERROR_SUCCESS;
}

}  // namespace device
