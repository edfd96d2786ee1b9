/*
 * Implements an install target on a folder tree ("the card") through file descriptors relative to
 * a root folder, opened lazily and cached under rootLock_. Every relative path is walked one part
 * at a time with openat and O_NOFOLLOW, so a symbolic link below the root is never followed and
 * shows up as ELOOP. Writes go to a fresh, exclusively created file and are flushed with fsync;
 * WriteWhole writes under a temporary name, renames it into place, then syncs the folder. Reads,
 * walks and tree removal open plain files and folders the same way and map open errors to ReadEnd
 * values.
 */
#include "tools/install_target/CardTarget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "quorvalib/files/UniqueFd.h"
#include "tools/install_target/TargetPaths.h"
#include "tools/install_target/TargetTempNames.h"
#include "updaterlib/PatchSource.h"

namespace kestrova_wizard {

using quorvalib::files::UniqueFd;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Maps errno from the path walk or the final open: ENOTDIR counts as missing, ELOOP means a link
// was found in the path, and EINVAL comes from a refused path part.
InstallTarget::ReadEnd OpenFailure(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return InstallTarget::ReadEnd::kMissing;
    case ELOOP: return InstallTarget::ReadEnd::kNotRegular;
    case EINVAL: return InstallTarget::ReadEnd::kUnsafe;
    default: return InstallTarget::ReadEnd::kUnreadable;
    }
}

// The entries of an open folder as the link-safe walks need them: its folders, and every
// other entry (plain file, link, device node) with its type; "." and ".." left out. Nothing
// is followed: a link to a folder is an "other" entry.
struct FolderEntries {
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, mode_t>> others;
};

// An entry that fstatat cannot inspect, for example one removed after readdir returned it, is
// skipped.
FolderEntries ListEntries(DIR* listing) {
    FolderEntries entries;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(::dirfd(listing), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            entries.folders.push_back(name);
        } else {
            entries.others.emplace_back(name, info.st_mode);
        }
    }
    return entries;
}

// Bounds the recursion of RemoveFolderAt; going deeper fails with ELOOP.
constexpr int kMaxTreeDepth = 64;
constexpr size_t kReadChunk = 1 << 20;

// Sets errno to a chosen value and passes the result through, so callers can read a clean errno
// after success.
bool KeepErrno(bool result, int error) {
    errno = error;
    return result;
}

}  // namespace

// Opens, and optionally creates, the root at construction; a failure here is retried by the next
// RootDescriptor call.
CardTarget::CardTarget(const std::string& root, bool create) : path_(root) {
    RootDescriptor(create);
}

CardTarget::~CardTarget() {
    if (root_ >= 0) ::close(root_);
}

// Returns the cached descriptor once it is open. A failed open stores -1 and is tried again on the
// next call. An error from create_directories is ignored because the open that follows reports the
// failure.
int CardTarget::RootDescriptor(bool create) const {
    std::lock_guard guard(rootLock_);
    if (root_ >= 0) return root_;
    if (create) {
        std::error_code ignored;
        std::filesystem::create_directories(path_, ignored);
    }
    // The folder itself is the user's choice; below it nothing is followed.
    root_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return root_;
}

// Returns a new descriptor the caller must close, or -1 with errno set. The root is duplicated so
// that closing the walk never closes root_. Each pass hands the current descriptor to a UniqueFd
// that closes it at the end of the pass, once next has replaced it.
int CardTarget::OpenFolder(std::string_view relativeFolder, bool create) const {
    const int root = RootDescriptor(create);
    if (root < 0) return -1;
    int current = ::dup(root);
    if (current < 0) return -1;
    for (const std::string& part : RelativePathParts(relativeFolder)) {
        UniqueFd here(current);
        if (IsRefusedPart(part)) {
            errno = EINVAL;
            return -1;
        }
        int next = ::openat(here.Get(), part.c_str(), kFolderFlags);
        if (next < 0 && errno == ENOENT && create) {
            // EEXIST is tolerated in case another writer created the folder between the failed
            // open and mkdirat; the reopen below decides.
            if (::mkdirat(here.Get(), part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
            next = ::openat(here.Get(), part.c_str(), kFolderFlags);
        }
        // A link in place of a folder: O_NOFOLLOW fails it with ELOOP (ENOTDIR on some kernels).
        if (next < 0) {
            const int error = errno;
            struct stat info {};
            // Checks the part without following it, so a link reports ELOOP on every kernel, while
            // any other failure keeps its own errno.
            if (::fstatat(here.Get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(info.st_mode)) {
                errno = ELOOP;
            } else {
                errno = error;
            }
            return -1;
        }
        current = next;
    }
    return current;
}

// Splits off the last part as name and opens the folder above it. For the parts {"A","B","c.dat"},
// it opens folder "A/B/" and sets name to "c.dat". An empty path, a refused last part, or a path
// starting at a root fails with EINVAL.
int CardTarget::OpenParent(std::string_view relative, bool create, std::string& name) const {
    std::vector<std::string> parts = RelativePathParts(relative);
    if (parts.empty() || IsRefusedPart(parts.back()) || StartsAtARoot(relative)) {
        errno = EINVAL;
        return -1;
    }
    name = parts.back();
    std::string folder;
    for (size_t i = 0; i + 1 < parts.size(); ++i) folder += parts[i] + "/";
    return OpenFolder(folder, create);
}

namespace {

// A file that is flushed once copied has its writes started as the copy goes: the disk works
// while the copy goes on, and the flush waits for the last stretch only.
class StartedWriteback {
public:
    // Wraps the caller's progress callback; the object must outlive the copy, since its address is
    // the context.
    StartedWriteback(int fd, CopyProgressCallback progress, uintptr_t context)
        : fd_(fd), progress_(progress), context_(context) {}

    // Turns the integer context back into the object, so a member function can serve as a plain
    // callback.
    static bool OnChunk(uint64_t chunk, uint64_t copied, uint64_t total, uintptr_t self) {
        return reinterpret_cast<StartedWriteback*>(self)->_OnChunk(chunk, copied, total);
    }
    uintptr_t Context() { return reinterpret_cast<uintptr_t>(this); }

private:
    // With 1 MiB chunks, writeback of bytes [0, 8 MiB) starts when copied reaches 8 MiB, and the
    // next range starts at 16 MiB.
    static constexpr uint64_t kStep = 8u << 20;

    bool _OnChunk(uint64_t chunk, uint64_t copied, uint64_t total) {
        if (copied - started_ >= kStep) {
            // Advice only: where the file system cannot, the flush does it all.
            ::sync_file_range(fd_, static_cast<off_t>(started_),
                              static_cast<off_t>(copied - started_), SYNC_FILE_RANGE_WRITE);
            started_ = copied;
        }
        // With no caller callback, the copy always goes on; otherwise the caller's answer decides
        // whether it continues.
        return !progress_ || progress_(chunk, copied, total, context_);
    }

    const int fd_;
    const CopyProgressCallback progress_;
    const uintptr_t context_;
    uint64_t started_ = 0;
};

}  // namespace

bool CardTarget::WriteFrom(const std::string& source, std::string_view relative,
                           CopyProgressCallback progress, uintptr_t context) {
    // The source size is taken once here and passed to the copy as the total.
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) return false;
    struct stat info {};
    if (::fstat(in.Get(), &info) != 0) return false;
    std::string name;
    UniqueFd folder(OpenParent(relative, true, name));
    if (folder.Get() < 0) return false;
    // Unlinking first removes any existing file or link at the name, including a read-only one.
    // The O_EXCL | O_NOFOLLOW open below then creates a new file, and fails if something reappears
    // there.
    if (::unlinkat(folder.Get(), name.c_str(), 0) != 0 && errno != ENOENT) return false;
    UniqueFd out(::openat(folder.Get(), name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.Get() < 0) return false;
    StartedWriteback writeback(out.Get(), progress, context);
    // Success needs the whole copy, the fsync and the close to succeed; an error reported only at
    // close still fails the write.
    if (!CopyDescriptor(in.Get(), out.Get(), static_cast<uint64_t>(info.st_size),
                        &StartedWriteback::OnChunk, writeback.Context()) ||
        ::fsync(out.Get()) != 0) {
        return false;
    }
    return out.Close();
}

// Writes to a temporary name and renames it, so the target name never holds a partial file. On
// failure, the temporary file is removed, and the errno of the first failure is kept across that
// removal.
bool CardTarget::WriteWhole(const std::string& source, std::string_view relative) {
    const std::string temporary = WritingName(relative);
    if (!WriteFrom(source, temporary) || !Rename(temporary, relative)) {
        const int error = errno;
        Remove(temporary);
        errno = error;
        return false;
    }
    std::string folder(relative);
    const size_t slash = folder.find_last_of("/\\");
    // "A/B/c.dat" gives "A/B"; a name without a separator gives the empty folder, which is the
    // root. The folder is synced so that the rename itself is flushed.
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    return SyncFolder(folder);
}

// Returns a descriptor the caller must close, or -1; a link as the last part fails because of
// O_NOFOLLOW.
int CardTarget::OpenForReading(std::string_view relative) const {
    std::string name;
    UniqueFd folder(OpenParent(relative, false, name));
    if (folder.Get() < 0) return -1;
    return ::openat(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

bool CardTarget::Rename(std::string_view from, std::string_view to) {
    std::string fromName;
    std::string toName;
    UniqueFd fromFolder(OpenParent(from, false, fromName));
    if (fromFolder.Get() < 0) return false;
    // Only the destination's folders are created; the source's folder must already exist.
    UniqueFd toFolder(OpenParent(to, true, toName));
    if (toFolder.Get() < 0) return false;
    return ::renameat(fromFolder.Get(), fromName.c_str(), toFolder.Get(), toName.c_str()) == 0;
}

bool CardTarget::Remove(std::string_view relative) {
    std::string name;
    UniqueFd folder(OpenParent(relative, false, name));
    // A missing folder on the way counts as removed, since the file cannot be there.
    if (folder.Get() < 0) return errno == ENOENT;
    if (::unlinkat(folder.Get(), name.c_str(), 0) == 0 || errno == ENOENT) {
        // Clears errno, so a caller sees 0 even when the file had already been gone.
        return KeepErrno(true, 0);
    }
    return false;
}

bool CardTarget::Exists(std::string_view relative) const {
    std::string name;
    UniqueFd folder(OpenParent(relative, false, name));
    if (folder.Get() < 0) return false;
    struct stat info {};
    // A link counts as existing even when its target is missing, because it is not followed.
    return ::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool CardTarget::IsLink(const std::string& relative) {
    std::string name;
    UniqueFd folder(OpenParent(relative, false, name));
    // A folder walk refused with ELOOP means a link sits somewhere on the way, which also counts
    // as a link.
    if (folder.Get() < 0) return errno == ELOOP;
    struct stat info {};
    return ::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(info.st_mode);
}

bool CardTarget::SyncFolder(std::string_view relativeFolder) {
    UniqueFd folder(OpenFolder(relativeFolder, false));
    return folder.Get() >= 0 && ::fsync(folder.Get()) == 0;
}

// Visits each regular file and link, called with its folder prefix (for example "A/B/") and its
// name, up to maxDepth levels below the root.
void CardTarget::ForEachFile(
    const std::function<void(const std::string&, const std::string&)>& visit,
    int maxDepth) const {
    const int root = RootDescriptor(false);
    if (root < 0) return;
    // A listing of its own: a duplicate would share the position of every earlier listing.
    Walk(::openat(root, ".", kFolderFlags), "", 0, maxDepth, visit);
}

// Takes ownership of folder, which may be -1 when the caller's openat failed; the walk then ends
// quietly.
void CardTarget::Walk(int folder, const std::string& relative, int depth, int maxDepth,
                      const std::function<void(const std::string&, const std::string&)>& visit)
    const {
    UniqueFd owned(folder);
    if (!owned) return;
    DIR* listing = ::fdopendir(owned.Get());
    if (!listing) return;
    owned.Release();  // the listing owns it now
    const FolderEntries entries = ListEntries(listing);
    // Visited after the listing is done: a visit may rename or delete in this folder.
    for (const auto& [name, mode] : entries.others) {
        if (S_ISREG(mode) || S_ISLNK(mode)) visit(relative, name);
    }
    // The root is depth 0, so a maxDepth of 0 visits the root's files only.
    if (depth < maxDepth) {
        for (const std::string& name : entries.folders) {
            const int child = ::openat(::dirfd(listing), name.c_str(), kFolderFlags);
            Walk(child, relative + name + "/", depth + 1, maxDepth, visit);
        }
    }
    ::closedir(listing);
}

// Returns an empty Room when the root cannot be opened or queried. Space is blocks free to
// unprivileged users times the fragment size: 1000 blocks of 4096 bytes give 4,096,000 bytes.
InstallTarget::Room CardTarget::FreeRoom() const {
    struct statvfs volume {};
    const int root = RootDescriptor(false);
    if (root < 0 || ::fstatvfs(root, &volume) != 0) return {};
    return {true, static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize};
}

// Sets failure and returns -1 when the path is missing, runs through a link, is refused, or is not
// a regular file. On success, the descriptor goes to the caller.
int CardTarget::OpenPlainFile(std::string_view relative, ReadEnd& failure) const {
    std::string name;
    UniqueFd folder(OpenParent(relative, false, name));
    if (folder.Get() < 0) {
        failure = OpenFailure(errno);
        return -1;
    }
    // Non-blocking: a planted pipe must not hold the reading; plain files read as usual.
    UniqueFd opened(
        ::openat(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (opened.Get() < 0) {
        failure = OpenFailure(errno);
        return -1;
    }
    struct stat info {};
    if (::fstat(opened.Get(), &info) != 0) {
        failure = ReadEnd::kUnreadable;
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        failure = ReadEnd::kNotRegular;
        return -1;
    }
    return opened.Release();
}

// Hands the file to chunk in reads of up to 1 MiB, retrying reads interrupted by a signal. An
// empty file ends with kDone without calling chunk, and a false answer from chunk ends with
// kCancelled.
InstallTarget::ReadEnd CardTarget::Read(const std::string& relative, const Chunk& chunk) {
    ReadEnd end = ReadEnd::kDone;
    UniqueFd opened(OpenPlainFile(relative, end));
    if (opened.Get() < 0) return end;
    std::vector<char> buffer(kReadChunk);
    for (;;) {
        const ssize_t got = ::read(opened.Get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        // A worn card fails its reads (EIO): the file is not whole.
        if (got < 0) return ReadEnd::kUnreadable;
        if (got == 0) return ReadEnd::kDone;
        if (!chunk(buffer.data(), static_cast<size_t>(got))) return ReadEnd::kCancelled;
    }
}

// Runs the same open checks as Read without reading anything; the descriptor is closed on return.
InstallTarget::ReadEnd CardTarget::Presence(const std::string& relative) {
    ReadEnd end = ReadEnd::kDone;
    UniqueFd opened(OpenPlainFile(relative, end));
    return opened.Get() >= 0 ? ReadEnd::kDone : end;
}

std::unique_ptr<updaterlib::PatchSource> CardTarget::OpenForPatch(const std::string& relative,
                                                                  const std::string&,
                                                                  const Progress&, ReadEnd& end) {
    end = ReadEnd::kDone;
    const int fd = OpenPlainFile(relative, end);
    if (fd < 0) return nullptr;
    // On success, the patch source takes the descriptor. When Adopt returns null, the result is
    // reported as unreadable.
    auto source = updaterlib::FilePatchSource::Adopt(fd, path_ + "/" + relative, false);
    if (!source) end = ReadEnd::kUnreadable;
    return source;
}

// Never returns 0: a missing, empty or non-regular file weighs 1, while a 5000-byte file weighs
// 5000.
uint64_t CardTarget::Weight(const std::string& relative) {
    std::string name;
    UniqueFd folder(OpenParent(relative, false, name));
    struct stat info {};
    if (folder.Get() < 0 ||
        ::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        return 1;
    }
    return std::max<uint64_t>(static_cast<uint64_t>(info.st_size), 1);
}

bool CardTarget::RemoveTree(const std::string& relative) {
    std::string name;
    UniqueFd folder(OpenParent(relative, false, name));
    // A missing path counts as removed, both when its folder is missing and when the entry itself
    // is.
    if (folder.Get() < 0) return errno == ENOENT;
    struct stat info {};
    if (::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT;
    }
    // A link, even one to a folder, goes as a link: what it points to is not the card's.
    if (!S_ISDIR(info.st_mode)) return ::unlinkat(folder.Get(), name.c_str(), 0) == 0;
    return RemoveFolderAt(folder.Get(), name, 0);
}

// Removes the contents first and then the folder, continuing past failures so as much as possible
// is removed. It returns false when any part stayed, and refuses to go deeper than kMaxTreeDepth.
bool CardTarget::RemoveFolderAt(int parent, const std::string& name, int depth) {
    if (depth > kMaxTreeDepth) {
        errno = ELOOP;
        return false;
    }
    UniqueFd opened(::openat(parent, name.c_str(), kFolderFlags));
    if (!opened) return false;
    DIR* listing = ::fdopendir(opened.Get());
    if (!listing) return false;
    opened.Release();  // the listing owns it now
    const FolderEntries entries = ListEntries(listing);
    bool removed = true;
    for (const auto& other : entries.others) {
        // A child that vanished in the meantime counts as removed.
        if (::unlinkat(::dirfd(listing), other.first.c_str(), 0) != 0 && errno != ENOENT) {
            removed = false;
        }
    }
    for (const std::string& child : entries.folders) {
        if (!RemoveFolderAt(::dirfd(listing), child, depth + 1)) removed = false;
    }
    // Saves errno before closedir, so the caller sees the cause of the failure rather than
    // anything closedir sets.
    const int error = errno;
    ::closedir(listing);
    if (!removed) return KeepErrno(false, error);
    // A folder already removed by someone else counts as success.
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace kestrova_wizard
