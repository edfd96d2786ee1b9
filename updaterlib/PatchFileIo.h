#pragma once

// Whole reads and writes at an offset, shared by the patch maker and applier: short transfers
// are continued, EINTR is retried, anything else is a failure (errno tells why).

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace updaterlib::patch {

inline bool ReadAt(int fd, uint64_t offset, uint8_t* out, size_t length) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = 0;  // the file is shorter
        if (n <= 0) return false;
        out += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

inline bool WriteAt(int fd, uint64_t offset, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, data, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace updaterlib::patch
