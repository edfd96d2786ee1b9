#include "tools/install_target/CardTarget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "tools/install_target/TargetTempNames.h"

namespace kestrova_wizard {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::vector<std::string> Parts(std::string_view path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool Refused(const std::string& part) { return part == "." || part == ".."; }

// Closes the descriptor on scope exit.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool KeepErrno(bool result, int error) {
    errno = error;
    return result;
}

}  // namespace

CardFolder::CardFolder(const std::string& root, bool create) : path_(root) {
    if (create) {
        std::error_code ignored;
        std::filesystem::create_directories(root, ignored);
    }
    // The folder itself is the user's choice; below it nothing is followed.
    root_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

CardFolder::~CardFolder() {
    if (root_ >= 0) ::close(root_);
}

int CardFolder::OpenFolder(std::string_view relativeFolder, bool create) const {
    if (root_ < 0) {
        errno = EBADF;
        return -1;
    }
    int current = ::dup(root_);
    if (current < 0) return -1;
    for (const std::string& part : Parts(relativeFolder)) {
        Fd here(current);
        if (Refused(part)) {
            errno = EINVAL;
            return -1;
        }
        int next = ::openat(here.Get(), part.c_str(), kFolderFlags);
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(here.Get(), part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
            next = ::openat(here.Get(), part.c_str(), kFolderFlags);
        }
        // A link in place of a folder: O_NOFOLLOW fails it with ELOOP (ENOTDIR on some kernels).
        if (next < 0) {
            const int error = errno;
            struct stat info {};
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

int CardFolder::OpenParent(std::string_view relative, bool create, std::string& name) const {
    std::vector<std::string> parts = Parts(relative);
    if (parts.empty() || Refused(parts.back())) {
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
    StartedWriteback(int fd, CopyProgressCallback progress, uintptr_t context)
        : fd_(fd), progress_(progress), context_(context) {}

    static bool OnChunk(uint64_t chunk, uint64_t copied, uint64_t total, uintptr_t self) {
        return reinterpret_cast<StartedWriteback*>(self)->_OnChunk(chunk, copied, total);
    }
    uintptr_t Context() { return reinterpret_cast<uintptr_t>(this); }

private:
    static constexpr uint64_t kStep = 8u << 20;

    bool _OnChunk(uint64_t chunk, uint64_t copied, uint64_t total) {
        if (copied - started_ >= kStep) {
            // Advice only: where the file system cannot, the flush does it all.
            ::sync_file_range(fd_, static_cast<off_t>(started_),
                              static_cast<off_t>(copied - started_), SYNC_FILE_RANGE_WRITE);
            started_ = copied;
        }
        return !progress_ || progress_(chunk, copied, total, context_);
    }

    const int fd_;
    const CopyProgressCallback progress_;
    const uintptr_t context_;
    uint64_t started_ = 0;
};

}  // namespace

bool CardFolder::WriteFrom(const std::string& source, std::string_view relative,
                           CopyProgressCallback progress, uintptr_t context) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.Get() < 0) return false;
    struct stat info {};
    if (::fstat(in.Get(), &info) != 0) return false;
    std::string name;
    Fd folder(OpenParent(relative, true, name));
    if (folder.Get() < 0) return false;
    if (::unlinkat(folder.Get(), name.c_str(), 0) != 0 && errno != ENOENT) return false;
    Fd out(::openat(folder.Get(), name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.Get() < 0) return false;
    StartedWriteback writeback(out.Get(), progress, context);
    if (!CopyDescriptor(in.Get(), out.Get(), static_cast<uint64_t>(info.st_size),
                        &StartedWriteback::OnChunk, writeback.Context()) ||
        ::fsync(out.Get()) != 0) {
        return false;
    }
    return ::close(out.Release()) == 0;
}

bool CardFolder::WriteWhole(const std::string& source, std::string_view relative) {
    const std::string temporary = WritingName(relative);
    if (!WriteFrom(source, temporary) || !Rename(temporary, relative)) {
        const int error = errno;
        Remove(temporary);
        errno = error;
        return false;
    }
    std::string folder(relative);
    const size_t slash = folder.find_last_of("/\\");
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    return SyncFolder(folder);
}

int CardFolder::OpenForReading(std::string_view relative) const {
    std::string name;
    Fd folder(OpenParent(relative, false, name));
    if (folder.Get() < 0) return -1;
    return ::openat(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

bool CardFolder::Rename(std::string_view from, std::string_view to) {
    std::string fromName;
    std::string toName;
    Fd fromFolder(OpenParent(from, false, fromName));
    if (fromFolder.Get() < 0) return false;
    Fd toFolder(OpenParent(to, true, toName));
    if (toFolder.Get() < 0) return false;
    return ::renameat(fromFolder.Get(), fromName.c_str(), toFolder.Get(), toName.c_str()) == 0;
}

bool CardFolder::Remove(std::string_view relative) {
    std::string name;
    Fd folder(OpenParent(relative, false, name));
    if (folder.Get() < 0) return errno == ENOENT;
    if (::unlinkat(folder.Get(), name.c_str(), 0) == 0 || errno == ENOENT) {
        return KeepErrno(true, 0);
    }
    return false;
}

bool CardFolder::Exists(std::string_view relative) const {
    std::string name;
    Fd folder(OpenParent(relative, false, name));
    if (folder.Get() < 0) return false;
    struct stat info {};
    return ::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool CardFolder::IsLink(std::string_view relative) const {
    std::string name;
    Fd folder(OpenParent(relative, false, name));
    if (folder.Get() < 0) return errno == ELOOP;
    struct stat info {};
    return ::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(info.st_mode);
}

bool CardFolder::SyncFolder(std::string_view relativeFolder) {
    Fd folder(OpenFolder(relativeFolder, false));
    return folder.Get() >= 0 && ::fsync(folder.Get()) == 0;
}

void CardFolder::ForEachFile(
    const std::function<void(const std::string&, const std::string&)>& visit,
    int maxDepth) const {
    if (root_ < 0) return;
    Walk(::dup(root_), "", 0, maxDepth, visit);
}

void CardFolder::Walk(int folder, const std::string& relative, int depth, int maxDepth,
                      const std::function<void(const std::string&, const std::string&)>& visit)
    const {
    if (folder < 0) return;
    DIR* listing = ::fdopendir(folder);
    if (!listing) {
        ::close(folder);
        return;
    }
    std::vector<std::string> files;
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(::dirfd(listing), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            folders.push_back(name);
        } else if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
            files.push_back(name);
        }
    }
    // Visited after the listing is done: a visit may rename or delete in this folder.
    for (const std::string& name : files) visit(relative, name);
    if (depth < maxDepth) {
        for (const std::string& name : folders) {
            const int child = ::openat(::dirfd(listing), name.c_str(), kFolderFlags);
            Walk(child, relative + name + "/", depth + 1, maxDepth, visit);
        }
    }
    ::closedir(listing);
}

}  // namespace kestrova_wizard
