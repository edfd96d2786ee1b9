#pragma once

// Watching the client library's connection from a test: the library keeps its socket to
// itself, so the test finds it as the socket descriptor a connect added to the process.

#include <set>

namespace rapi::testing {

// The process's socket descriptors.
std::set<int> OpenSockets();
// The one socket descriptor not in `before`, or -1 when there is not exactly one.
int NewSocket(const std::set<int>& before);
// Waits (bounded by `timeoutMs`, which only a hang reaches) until the peer has closed the
// connection of `socket`. False when it has not.
bool WaitForPeerClose(int socket, int timeoutMs = 30000);

}  // namespace rapi::testing
