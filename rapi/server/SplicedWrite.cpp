#include "rapi/server/SplicedWrite.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>

#include "device/UniqueFd.h"

namespace rapi {
namespace {

using Clock = std::chrono::steady_clock;

FrameStatus WaitReadable(int socket, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return FrameStatus::TimedOut;
        pollfd wait{socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
        if (ready > 0) return FrameStatus::Ok;
        if (ready < 0 && errno != EINTR) return FrameStatus::Closed;
    }
}

// Takes `count` bytes off the socket and forgets them, so that the next request is read from
// its start.
FrameStatus Discard(int socket, uint64_t count, Clock::time_point deadline) {
    std::array<std::byte, 64 << 10> scratch;
    while (count > 0) {
        const auto part = std::span(scratch).first(std::min<uint64_t>(count, scratch.size()));
        if (const FrameStatus status = ReceiveBefore(socket, part, deadline);
            status != FrameStatus::Ok) {
            return status;
        }
        count -= part.size();
    }
    return FrameStatus::Ok;
}

// Pipe to file: the bytes that reached the file; `error` is set when the file refused the
// rest. A file system that takes no spliced data is written through a buffer.
size_t Drain(int pipe, int file, size_t bytes, int& error) {
    for (;;) {
        const ssize_t moved = ::splice(pipe, nullptr, file, nullptr, bytes, SPLICE_F_MOVE);
        if (moved > 0) return static_cast<size_t>(moved);
        if (moved < 0 && errno == EINTR) continue;
        if (moved == 0 || errno != EINVAL) {
            error = moved == 0 ? EIO : errno;
            return 0;
        }
        break;
    }
    std::array<std::byte, 64 << 10> buffer;
    ssize_t got = 0;
    do {
        got = ::read(pipe, buffer.data(), std::min(bytes, buffer.size()));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        error = got < 0 ? errno : EIO;
        return 0;
    }
    size_t put = 0;
    while (put < static_cast<size_t>(got)) {
        const ssize_t step = ::write(file, buffer.data() + put, static_cast<size_t>(got) - put);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) {
            // What did not reach the file is lost with the pipe; the bytes before it count.
            error = step < 0 ? errno : EIO;
            break;
        }
        put += static_cast<size_t>(step);
    }
    return put;
}

}  // namespace

bool SpliceIntoFile(int socket, int file, uint32_t count, Clock::time_point deadline,
                    SplicedWrite& result) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    const device::UniqueFd out(ends[0]), in(ends[1]);
    // Fewer moves than through the default 64 KiB where the account allows it; smaller than a
    // request, so a connection pins little of the kernel's memory.
    ::fcntl(ends[1], F_SETPIPE_SZ, 256 << 10);

    result = {};
    uint32_t taken = 0;
    while (result.written < count) {
        if (taken == result.written) {
            const ssize_t moved = ::splice(socket, nullptr, ends[1], nullptr, count - taken,
                                           SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (moved > 0) {
                taken += static_cast<uint32_t>(moved);
            } else if (moved == 0) {
                result.stream = FrameStatus::Closed;
                return true;
            } else if (errno == EAGAIN) {
                result.stream = WaitReadable(socket, deadline);
                if (result.stream != FrameStatus::Ok) return true;
            } else if (errno != EINTR) {
                result.stream = FrameStatus::Closed;
                return true;
            }
            continue;
        }
        result.written += static_cast<uint32_t>(
            Drain(ends[0], file, taken - result.written, result.writeError));
        if (result.writeError != 0) {
            result.stream = Discard(socket, count - taken, deadline);
            return true;
        }
    }
    return true;
}

}  // namespace rapi
