#pragma once

// Rebuilds a new version of a file from the installed version and a binary patch (the format
// of PatchFormat.h), into a file in the working folder, and checks its MD5 digest. The output
// is decoded one segment at a time into a buffer of one segment and written out, so the memory
// needed is one segment and one window of the old file whatever the file's size (writing
// through a mapped output measured no quicker, and a full disk would end the program with
// SIGBUS instead of an error). Any failure removes the output: the caller then downloads the
// whole file.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "quorvalib/files/Md5.h"
#include "updaterlib/PatchSource.h"

namespace updaterlib {

enum class PatchOutcome {
    kApplied,
    kSourceMismatch,   // the installed file is not the one the patch was made from
    kSourceReadError,  // the installed file could not be read
    kBadPatch,         // the patch cannot be read or is not a valid patch
    kOutputError,      // the output could not be written (full disk, ...)
    kDigestMismatch,   // the result is not the file the catalogue names
    kCancelled,
};

const char* PatchOutcomeName(PatchOutcome outcome);

class PatchApplier {
public:
    // Called after each segment with the bytes of the new file written so far and its size.
    using Progress = std::function<void(uint64_t done, uint64_t total)>;

    // Writes the new file to `outputPath` (replacing what is there); kApplied only when its MD5
    // digest equals `expected`. `cancel`, when given, is checked between segments.
    static PatchOutcome Apply(PatchSource& source, const std::string& patchPath,
                              const std::string& outputPath, const Md5::Digest& expected,
                              const Progress& progress = {},
                              const std::atomic<bool>* cancel = nullptr);
};

}  // namespace updaterlib
