#include "device/SealedProgram.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace device {
namespace {

#ifndef MFD_EXEC
#define MFD_EXEC 0x0010U
#endif

DWORD ErrorOf(int error) {
    switch (error) {
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
        case ENOSPC:
        case EFBIG: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_ACCESS_DENIED;
    }
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

DWORD SealProgram(int fd, UniqueFd& sealed) {
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return ERROR_ACCESS_DENIED;
    if (info.st_size > kMaxProgramBytes) return ERROR_NOT_ENOUGH_MEMORY;
    // Executable memory files must be asked for where the system makes them non-executable by
    // default; older kernels do not know the flag.
    UniqueFd copy(::memfd_create("tov-program", MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_EXEC));
    if (!copy && errno == EINVAL) {
        copy.Reset(::memfd_create("tov-program", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    }
    if (!copy) return ErrorOf(errno);
    // Read to the end, whatever the size said: a file that grows meanwhile is copied as it is
    // read, and the digest is taken of the copy.
    std::vector<char> buffer(1 << 16);
    long long total = 0;
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ERROR_ACCESS_DENIED;
        if (got == 0) break;
        total += got;
        if (total > kMaxProgramBytes) return ERROR_NOT_ENOUGH_MEMORY;
        if (!WriteAll(copy.Get(), buffer.data(), static_cast<size_t>(got))) return ErrorOf(errno);
        offset += got;
    }
    if (::fcntl(copy.Get(), F_ADD_SEALS,
                F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    sealed = std::move(copy);
    return ERROR_SUCCESS;
}

bool ReadInterpreter(int fd, std::string& interpreter, std::string& argument) {
    // The kernel reads as much of the first line.
    char head[256];
    ssize_t got;
    do {
        got = ::pread(fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 2 || head[0] != '#' || head[1] != '!') return false;
    std::string line(head + 2, static_cast<size_t>(got) - 2);
    line = line.substr(0, line.find('\n'));
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t start = 0;
    while (start < line.size() && blank(line[start])) ++start;
    size_t end = start;
    while (end < line.size() && !blank(line[end])) ++end;
    interpreter = line.substr(start, end - start);
    size_t rest = end;
    while (rest < line.size() && blank(line[rest])) ++rest;
    size_t last = line.size();
    while (last > rest && blank(line[last - 1])) --last;
    argument = line.substr(rest, last - rest);
    return true;
}

}  // namespace device
