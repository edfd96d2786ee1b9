#pragma once

#include <cstdint>

#include "quorvalib/files/Astring.h"

namespace kestrova_wizard {

// After each chunk: the chunk's bytes, the bytes copied so far, the source's size and the
// caller's context. False cancels the copy. The same callback as the device copies take.
using CopyProgressCallback = bool (*)(uint64_t chunk, uint64_t copied, uint64_t total,
                                      uintptr_t context);

inline constexpr uint64_t kLocalCopyChunk = 1024 * 1024;

// Copies a file of this machine in chunks of 1 MiB, making the destination's folders on the
// way ("\" in the destination counts as "/"). A read-only destination is replaced; the copy
// itself is left writable. A destination that is the source itself (the same text, or the
// same file by another name) is not touched: the callback sees one chunk of the whole size.
// False when the source cannot be read, the destination cannot be written, or the callback
// cancels; a copy that failed part way leaves a partial destination.
bool CopyLocalFile(const Astring& source, const Astring& destination,
                   CopyProgressCallback progress = nullptr, uintptr_t context = 0);

// The copy loop alone, between two open descriptors (from their current offsets to the
// source's end): `total` is what the callback is told. Neither descriptor is closed.
bool CopyDescriptor(int from, int to, uint64_t total, CopyProgressCallback progress = nullptr,
                    uintptr_t context = 0);

}  // namespace kestrova_wizard
