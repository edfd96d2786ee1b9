#pragma once

// The data of a write request moved from a plain connection's socket into the file inside the
// kernel (through a pipe), so that bulk writes do not pass through the server's memory: on
// loopback that spares a copy of every byte and keeps the device link near the speed of a copy
// between two folders. Never used inside TLS, whose records must be opened first.

#include <chrono>
#include <cstdint>

#include "rapi/protocol/RapiWire.h"

namespace rapi {

struct SplicedWrite {
    // Ok: all `count` bytes were taken off the socket (written, or discarded after the file
    // refused some); Closed or TimedOut: the connection is to end.
    FrameStatus stream = FrameStatus::Ok;
    // Bytes that reached the file, in order from its position.
    uint32_t written = 0;
    // errno of the write that failed; 0 when all were written.
    int writeError = 0;
};

// Below this many bytes a write request is read whole, as any other.
inline constexpr uint32_t kSpliceMinimum = 64u << 10;

// Moves the next `count` bytes of `socket` into `file` at its position, whole by `deadline`.
// False, with nothing taken off the socket, when no pipe can be had (descriptors run out): the
// caller reads the request the usual way.
bool SpliceIntoFile(int socket, int file, uint32_t count,
                    std::chrono::steady_clock::time_point deadline, SplicedWrite& result);

}  // namespace rapi
