/*
 * A PatchSource backed by one owned descriptor, read with ReadAt. Open reads a path in place,
 * Adopt takes a descriptor the caller opened, and Spool copies a chunk stream into a temporary
 * file first. The destructor closes the descriptor and, when removeOnClose is set, removes the
 * file, which is how a spool is cleaned up.
 */
#include "updaterlib/PatchSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/debug/Log.h"
#include "updaterlib/PatchFileIo.h"

TOV_DEFINE_LOG_CHANNEL(PatchSource);

namespace updaterlib {

// Takes ownership of fd; the factories have already checked it.
FilePatchSource::FilePatchSource(int fd, uint64_t size, std::string path, bool removeOnClose)
    : fd_(fd), size_(size), path_(std::move(path)), removeOnClose_(removeOnClose) {}

FilePatchSource::~FilePatchSource() {
    ::close(fd_);
    if (removeOnClose_) ::unlink(path_.c_str());
}

std::unique_ptr<FilePatchSource> FilePatchSource::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // S_ISREG refuses directories and devices, so st_size is the file's length.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        TOV_LOG_ERROR(PatchSource, "Cannot read the installed file '%s': %s.", path,
                      fd < 0 ? std::strerror(errno) : "not a regular file");
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FilePatchSource>(
        new FilePatchSource(fd, static_cast<uint64_t>(st.st_size), path, false));
}

std::unique_ptr<FilePatchSource> FilePatchSource::Adopt(int fd, std::string path,
                                                        bool removeOnClose) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        TOV_LOG_ERROR(PatchSource, "Cannot read the installed file '%s': %s.", path,
                      fd < 0 || !S_ISREG(st.st_mode) ? "not a plain file" : std::strerror(errno));
        if (fd >= 0) ::close(fd);
        // Adopt owns the descriptor even on failure, so it closes it and removes the file itself.
        if (removeOnClose) ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<FilePatchSource>(new FilePatchSource(
        fd, static_cast<uint64_t>(st.st_size), std::move(path), removeOnClose));
}

std::unique_ptr<FilePatchSource> FilePatchSource::Spool(const ChunkReader& reader,
                                                        const std::string& spoolPath) {
    // O_TRUNC discards a spool left by an earlier run; mode 0600 keeps it private to the user.
    const int fd = ::open(spoolPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        TOV_LOG_ERROR(PatchSource, "Cannot create '%s': %s.", spoolPath, std::strerror(errno));
        return nullptr;
    }
    // The source exists before copying starts, so every early return destroys it, closing the
    // descriptor and removing the partial spool. Its size starts at 0 and grows with each chunk.
    auto source = std::unique_ptr<FilePatchSource>(new FilePatchSource(fd, 0, spoolPath, true));
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        const int64_t got = reader(buffer.data(), buffer.size());
        // A count larger than the buffer is refused like an error from the reader.
        if (got < 0 || static_cast<uint64_t>(got) > buffer.size()) {
            TOV_LOG_ERROR(PatchSource, "Reading the installed file back failed.");
            return nullptr;
        }
        if (got == 0) break;
        // Short writes are continued until the whole chunk is on disk.
        for (int64_t written = 0; written < got;) {
            const ssize_t n = ::write(fd, buffer.data() + written, got - written);
            if (n <= 0) {
                TOV_LOG_ERROR(PatchSource, "Cannot write '%s': %s.", spoolPath,
                              std::strerror(errno));
                return nullptr;
            }
            written += n;
        }
        // The size grows only after a chunk is fully written, so Size() equals the bytes spooled.
        source->size_ += static_cast<uint64_t>(got);
    }
    return source;
}

bool FilePatchSource::Read(uint64_t offset, uint8_t* out, size_t length) {
    if (!patch::ReadAt(fd_, offset, out, length)) {
        TOV_LOG_ERROR(PatchSource, "Cannot read '%s' at %u: %s.", path_, offset,
                      errno ? std::strerror(errno) : "the file is shorter");
        return false;
    }
    return true;
}

}  // namespace updaterlib
