#include "tools/install_target/CopyLocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "quorvalib/files/UniqueFd.h"
#include "quorvalib/platform/FileInfo.h"
#include "tools/install_target/TargetPaths.h"

namespace kestrova_wizard {

using quorvalib::files::UniqueFd;

namespace {

// One chunk copied inside the kernel; -1 with errno when this pair of files cannot do that
// (another file system, an old kernel), 0 at the source's end.
ssize_t CopyInKernel(int from, int to, size_t size) {
    ssize_t copied;
    do {
        copied = ::copy_file_range(from, nullptr, to, nullptr, size, 0);
    } while (copied < 0 && errno == EINTR);
    return copied;
}

ssize_t ReadSome(int fd, char* buffer, size_t size) {
    ssize_t got;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

// The bytes written, fewer only on a failure.
size_t WriteAll(int fd, const char* data, size_t size) {
    size_t written = 0;
    while (written < size) {
        const ssize_t put = ::write(fd, data + written, size - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        written += static_cast<size_t>(put);
    }
    return written;
}

void MakeFoldersOnTheWay(const std::string& path) {
    // The first character is the root (or a relative name's start): never made.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (path[slash - 1] == '/') continue;
        ::mkdir(path.substr(0, slash).c_str(), 0777);
    }
}

}  // namespace

bool CopyLocalFile(const Astring& source, const Astring& destination,
                   CopyProgressCallback progress, uintptr_t context) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return false;
    struct stat sourceInfo {};
    if (::fstat(in.Get(), &sourceInfo) != 0) return false;
    const uint64_t total = static_cast<uint64_t>(sourceInfo.st_size);

    const Astring target = OnThisMachine(destination);
    MakeFoldersOnTheWay(target.str());

    // Onto itself: truncating the destination would destroy the source.
    struct stat targetInfo {};
    const bool same = target == source ||
                      (::stat(target.c_str(), &targetInfo) == 0 &&
                       targetInfo.st_dev == sourceInfo.st_dev &&
                       targetInfo.st_ino == sourceInfo.st_ino);
    if (same) return !progress || progress(total, total, total, context);

    quorvalib::platform::SetReadOnly(target.str(), false);
    UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out) return false;
    if (!CopyDescriptor(in.Get(), out.Get(), total, progress, context)) return false;
    return out.Close();
}

bool CopyDescriptor(int from, int to, uint64_t total, CopyProgressCallback progress,
                    uintptr_t context) {
    ::posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);
    uint64_t copied = 0;
    // Chunks copied by the kernel need no trip through this process's memory.
    while (true) {
        const ssize_t chunk = CopyInKernel(from, to, kLocalCopyChunk);
        if (chunk < 0) {
            // Nothing was copied by this call: the plain loop below goes on from here.
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                errno == EBADF) {
                break;
            }
            return false;
        }
        if (chunk == 0) return true;
        copied += static_cast<uint64_t>(chunk);
        if (progress && !progress(static_cast<uint64_t>(chunk), copied, total, context)) {
            return false;
        }
    }
    const auto buffer = std::make_unique_for_overwrite<char[]>(kLocalCopyChunk);
    while (true) {
        const ssize_t got = ReadSome(from, buffer.get(), kLocalCopyChunk);
        if (got < 0) return false;  // a read error is no end of file
        if (got == 0) break;
        const size_t written = WriteAll(to, buffer.get(), static_cast<size_t>(got));
        copied += written;
        if (progress && !progress(written, copied, total, context)) return false;
        if (written < static_cast<size_t>(got)) return false;
    }
    return true;
}

}  // namespace kestrova_wizard
