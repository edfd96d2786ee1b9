/*
 * Lists one device folder for a wildcard search all at once. Start splits the pattern into folder
 * and mask, resolves the folder through the DeviceRoot, opens it through the resolved path and
 * reads every entry. It keeps the regular files and folders whose UTF-16 names match the mask
 * without regard to case. Each entry is stamped with FILETIME values, charged against a byte
 * budget and sorted by name. Next then moves the entries out one by one, while Bytes() stays at
 * the total charged in Start, so a caller that adds it when storing a search can subtract the same
 * amount later.
 */
#include "rapi/server/DirectorySearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "device/FileApi.h"
#include "device/Utf16.h"

namespace rapi {
namespace {

// FILETIME: 100 ns steps since 1601.
uint64_t FileTimeOf(const struct timespec& time) {
    // Seconds from 1601 to the Unix epoch. A time of 0 s and 0 ns becomes 11644473600 × 10^7 =
    // 116444736000000000, and each further 100 ns adds 1.
    constexpr uint64_t kEpochDifference = 11644473600ull;
    return (static_cast<uint64_t>(time.tv_sec) + kEpochDifference) * 10000000ull +
           static_cast<uint64_t>(time.tv_nsec) / 100;
}

// Both strings arrive already lowered by MatchesPattern. After a mismatch behind a "*", the star
// takes one more name character and matching restarts after it. For example, "abc" against "a*c"
// matches "a" and records the star at 1 with resume 1. It then fails "c" against "b", retries with
// n = 2 and matches "c", ending with p at the pattern's end.
bool MatchFolded(std::u16string_view name, std::u16string_view pattern) {
    // Iterative wildcard match with one back-tracking point per "*".
    size_t n = 0, p = 0, star = std::u16string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            resume = n;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    // Any stars left at the end were skipped as matching nothing, so "ab" also matches "ab*".
    return p == pattern.size();
}

}  // namespace

bool MatchesPattern(std::u16string_view name, std::u16string_view pattern) {
    // By the loop alone, "*.*" would need a dot in the name, so "readme" would fail; this makes it
    // match every name.
    if (pattern == u"*.*") return true;
    return MatchFolded(device::ToLower(name), device::ToLower(pattern));
}

namespace {

size_t EntryBytes(const FindEntry& entry) {
    // An estimate that counts the name's capacity, not its length, so it can exceed the characters
    // actually held.
    return sizeof(FindEntry) + entry.name.capacity() * sizeof(char16_t);
}

}  // namespace

device::DWORD DirectorySearch::Start(const device::DeviceRoot& root, std::u16string_view pattern,
                                     size_t maxBytes, DirectorySearch& out) {
    // The last "\\" or "/" splits the pattern: "\\maps\\*.fpak" gives folder "\\maps" and mask
    // "*.fpak". A pattern without a separator is all mask, with an empty folder.
    const size_t separator = pattern.find_last_of(u"\\/");
    const std::u16string_view folder =
        separator == std::u16string_view::npos ? std::u16string_view() : pattern.substr(0, separator);
    const std::u16string_view mask =
        separator == std::u16string_view::npos ? pattern : pattern.substr(separator + 1);
    // A pattern that ends in a separator, such as "\\maps\\", has nothing to match.
    if (mask.empty()) return device::ERROR_FILE_NOT_FOUND;
    device::ResolvedPath resolved;
    if (const device::DWORD error = root.Resolve(folder, resolved); error != device::ERROR_SUCCESS) {
        return error;
    }
    if (!resolved.exists || !resolved.isDirectory) return device::ERROR_PATH_NOT_FOUND;

    // The folder that was resolved is the one listed, whatever its name leads to by now.
    const int folderFd = device::OpenResolved(resolved, O_RDONLY | O_DIRECTORY);
    // Running out of descriptors is reported as such; any other failure to open is reported as a
    // missing folder.
    if (folderFd < 0) {
        return errno == EMFILE || errno == ENFILE ? device::ERROR_TOO_MANY_OPEN_FILES
                                                  : device::ERROR_PATH_NOT_FOUND;
    }
    // On success the DIR owns folderFd and closedir closes it. Only when fdopendir fails is the
    // descriptor closed by hand.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(folderFd), ::closedir);
    if (!dir) {
        ::close(folderFd);
        return device::ERROR_PATH_NOT_FOUND;
    }
    // Failures before this point leave `out` untouched; from here it is rebuilt from empty.
    out = DirectorySearch();
    while (const dirent* item = ::readdir(dir.get())) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        bool valid = true;
        // Names that are not valid UTF-8 cannot be handed to the client as UTF-16, so they are
        // left out.
        std::u16string wide = device::ToUtf16(name, &valid);
        if (!valid || !MatchesPattern(wide, mask)) continue;
        struct stat info;
        if (::fstatat(::dirfd(dir.get()), item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
            continue;  // links and special files are not part of the device
        }
        FindEntry entry;
        entry.attributes = device::AttributesOf(info);
        entry.creationTime = FileTimeOf(info.st_ctim);
        entry.accessTime = FileTimeOf(info.st_atim);
        entry.writeTime = FileTimeOf(info.st_mtim);
        entry.size = S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
        entry.objectId = static_cast<uint32_t>(info.st_ino);
        entry.name = std::move(wide);
        out.bytes_ += EntryBytes(entry);
        // Over budget, the partial list is dropped so that nothing stays charged, and the whole
        // search fails.
        if (out.bytes_ > maxBytes) {
            out = DirectorySearch();
            return device::ERROR_NOT_ENOUGH_MEMORY;
        }
        out.entries_.push_back(std::move(entry));
    }
    // A folder with no match fails here, so a successful Start always leaves an entry for the
    // first answer.
    if (out.entries_.empty()) return device::ERROR_FILE_NOT_FOUND;
    out.entries_.shrink_to_fit();
    // Sorted in plain UTF-16 code-unit order, where capitals come before lower case, so
    // "Europe.FPAK" precedes "asia.fpak".
    std::sort(out.entries_.begin(), out.entries_.end(),
              [](const FindEntry& a, const FindEntry& b) { return a.name < b.name; });
    return device::ERROR_SUCCESS;
}

bool DirectorySearch::Next(FindEntry& entry) {
    // next_ only grows and each entry is moved out, so every entry is handed out once; bytes_ is
    // not reduced here.
    if (next_ >= entries_.size()) return false;
    entry = std::move(entries_[next_++]);
    return true;
}

}  // namespace rapi
