#pragma once

// What one client of tov-device may hold, and for how long (rapi/README.md lists them with
// their options). A request over a limit fails with ERROR_TOO_MANY_OPEN_FILES (handles,
// searches, descriptors) or ERROR_NOT_ENOUGH_MEMORY (search memory); the connection goes on.

#include <chrono>
#include <cstddef>

namespace rapi {

struct ServerLimits {
    // Connections served at once, and how many of them may still be proving the key, in all
    // and from one source address (an IPv6 /64): the others are kept for clients that have
    // proven it, and one source cannot take the slots of the others. Over a limit, the new
    // connection is refused; none is evicted for it.
    size_t maxConnections = 64;
    size_t maxUnauthenticated = 16;
    size_t maxUnauthenticatedPerSource = 4;
    // Per connection: open handles of any kind (files, searches, processes, threads), open
    // searches, the memory its searches hold, and files open on the host (its share of the
    // server's descriptors; DescriptorShare computes it from the process limit).
    size_t maxHandles = 1024;
    size_t maxSearches = 16;
    size_t maxSearchBytes = 8u << 20;
    size_t maxFiles = 1024;
    // The key proof must be complete this long after the connection was accepted; a proven
    // (or unkeyed) connection that sends no whole request for the idle time is closed.
    std::chrono::milliseconds proofTimeout{std::chrono::seconds(10)};
    std::chrono::milliseconds idleTimeout{std::chrono::minutes(5)};
};

// Descriptors kept free for accepting and serving new connections (sockets, the descriptors a
// request opens for a moment), out of a process limit of `limit`.
size_t DescriptorReserve(size_t limit, size_t maxConnections);
// Files one connection may keep open so that all connections together stay below the limit
// minus the reserve; at least 1, at most `maxHandles`.
size_t DescriptorShare(size_t limit, size_t maxConnections, size_t maxHandles);

}  // namespace rapi
