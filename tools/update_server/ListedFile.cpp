/*
 * Opens the file a catalogue entry describes, and only while it is still that file. Open derives
 * the entry's root folder and relative path, opens the root, and OpenBelow opens the path beneath
 * it without following any symbolic link. OpenBelow uses openat2, or OpenPartByPart one component
 * at a time on kernels without it. The result must be a regular file whose stamp matches the
 * catalogue's before the descriptor and size go to the caller.
 */
#include "tools/update_server/ListedFile.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <sstream>
#include <string>

#include "tools/update_server/RepositoryLoader.h"

namespace update_server {
namespace {

// O_NONBLOCK keeps the open from waiting on a FIFO in the tree, which Open's S_ISREG check then
// refuses.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

// Each part of `relative` opened below `folder` with O_NOFOLLOW where openat2 is missing.
int OpenPartByPart(int folder, const std::string& relative) {
    // Works on a duplicate, so no Reset during the walk closes the caller's folder descriptor.
    quorvalib::files::UniqueFd at(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    std::istringstream parts(relative);
    std::string part;
    std::string next;
    std::getline(parts, part, '/');
    // Stays one step behind the parts: for 'a/b/c' the folders 'a' and 'b' are opened here and 'c'
    // is left for the final open; a single part skips the loop.
    while (std::getline(parts, next, '/')) {
        at.Reset(::openat(at.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!at) return -1;
        part = next;
    }
    return ::openat(at.Get(), part.c_str(), kFileFlags);
}

int OpenBelow(int folder, const std::string& relative) {
    // Known absent after the first ENOSYS, so older kernels pay for the probe once.
    static std::atomic<bool> noOpenat2{false};
    if (!noOpenat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<uint64_t>(kFileFlags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
        // Any result other than ENOSYS is returned as it is, so a path refused for a link is never
        // retried by the walk.
        if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
        noOpenat2.store(true, std::memory_order_relaxed);
    }
    return OpenPartByPart(folder, relative);
}

}  // namespace

ListedFile::Outcome ListedFile::Open(const CatalogueFile& file, quorvalib::files::UniqueFd& fd,
                                     uint64_t& size) {
    fd.Reset();
    size = 0;
    // A repository file's source path is its (resolved) root followed by the URL path; a
    // patch's is its cache folder followed by its own relative path.
    const std::string& source = file.sourcePath;
    std::string root;
    std::string relative;
    if (!file.servedBelow.empty()) {
        root = file.servedBelow;
        // The source must be the root, a '/', and at least one more byte: root '/srv/r' with
        // source '/srv/r/app/x' gives 'app/x'.
        if (source.size() <= root.size() + 1 || source.compare(0, root.size(), root) != 0 ||
            source[root.size()] != '/') {
            return Outcome::kMissing;
        }
        relative = source.substr(root.size() + 1);
    } else {
        // The source must end with the URL path: '/srv/r/app/1.0/n.bin' with 'app/1.0/n.bin' gives
        // root '/srv/r'.
        if (source.size() <= file.urlPath.size() + 1 ||
            source.compare(source.size() - file.urlPath.size(), std::string::npos,
                           file.urlPath) != 0) {
            return Outcome::kMissing;
        }
        root = source.substr(0, source.size() - file.urlPath.size() - 1);
        relative = file.urlPath;
    }
    if (!RepositoryLoader::IsSafeRelativePath(relative)) return Outcome::kMissing;
    const quorvalib::files::UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return Outcome::kMissing;
    quorvalib::files::UniqueFd opened(OpenBelow(folder.Get(), relative));
    struct stat info {};
    if (!opened || ::fstat(opened.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Outcome::kMissing;
    }
    // The file is open but not handed out; fd stays empty from the reset at the top.
    if (RepositoryLoader::StampOf(info) != file.stamp) return Outcome::kChanged;
    // Reads block as usual from here on.
    ::fcntl(opened.Get(), F_SETFL, ::fcntl(opened.Get(), F_GETFL) & ~O_NONBLOCK);
    size = static_cast<uint64_t>(info.st_size);
    fd = std::move(opened);
    return Outcome::kOpened;
}

}  // namespace update_server
