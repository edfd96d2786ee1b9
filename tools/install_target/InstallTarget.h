#pragma once

// The place packages land: a card's installation folder on this machine (CardTarget) or a
// volume's installation folder on the connected device (DeviceTarget). Everything the updater
// and tovctl do there goes through this type: the room left, reading a file back (its bytes
// as a stream, its digest), writing a staged file, setting a file aside, removing. The
// package's commit (PackageCommit.h) and the recovery when the target is opened
// (TargetRecovery.h) are written once against it, for cards and devices alike. Relative
// paths use "/" between folders; "." and ".." parts and a leading separator are refused.
//
// Operations return false (or a ReadEnd) with errno set; nothing is logged here.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/install_target/CopyLocalFile.h"

namespace updaterlib {
class PatchSource;
}

namespace kestrova_wizard {

class InstallTarget {
public:
    // Bytes free where the files land; not known on every target.
    struct Room {
        bool known = false;
        uint64_t bytes = 0;
    };

    // How reading a file back ended.
    enum class ReadEnd {
        kDone,
        kMissing,
        kUnreadable,  // there, but reading it failed
        kNotRegular,  // a folder, a link (never followed) or a device node where the file belongs
        kUnsafe,      // the path would leave the installation folder: never read
        kCancelled,   // the caller stopped the reading
    };
    struct Digest {
        ReadEnd end = ReadEnd::kDone;
        std::string md5;  // with kDone: 32 lower-case hexadecimal digits
    };
    // Bytes of the file read so far; false stops the reading (kCancelled).
    using Progress = std::function<bool(uint64_t bytes)>;
    // The next bytes of a file, in order; false stops the reading (kCancelled).
    using Chunk = std::function<bool(const char* bytes, size_t size)>;
    using Visit = std::function<void(const std::string& folder, const std::string& name)>;

    virtual ~InstallTarget() = default;

    virtual Room FreeRoom() const = 0;
    // The target can be reached now (a device stays connected; a card's folder is a path).
    virtual bool Reachable() { return true; }

    // Reading back. Read hands over the file's bytes as they come; DigestOf reads the file
    // unless the target can compute the digest where the file lies.
    virtual ReadEnd Read(const std::string& relative, const Chunk& chunk) = 0;
    virtual Digest DigestOf(const std::string& relative, const Progress& progress);
    // The file as the source a patch reads at random: read where it lies when that is on this
    // machine, else copied into the local file `spool` first (removed again with the source).
    // Null, with how it ended in `end`, when it cannot be had; `progress` sees a copy.
    virtual std::unique_ptr<updaterlib::PatchSource> OpenForPatch(const std::string& relative,
                                                                  const std::string& spool,
                                                                  const Progress& progress,
                                                                  ReadEnd& end) = 0;
    // kDone when a plain file is there (for files whose content is not compared).
    virtual ReadEnd Presence(const std::string& relative) = 0;
    // The share of a whole read the file is: its size where that is cheap to learn.
    virtual uint64_t Weight(const std::string& /*relative*/) { return 1; }

    // Writing. A staged write makes `relative` a new file with the bytes of the local file
    // `source` (an old file or link of that name goes first); `progress` sees the copy.
    virtual bool WriteStaged(const std::string& source, const std::string& relative,
                             CopyProgressCallback progress, uintptr_t context) = 0;
    // Writes a local file to `relative` through a temporary name: the old bytes or the new.
    virtual bool WriteWholeFile(const std::string& source, const std::string& relative) = 0;
    // A symbolic link stands at the path (planted on a card; a device has none).
    virtual bool IsLink(const std::string& /*relative*/) { return false; }
    // The entry exists (a link counts, and is not followed).
    virtual bool FileExists(const std::string& relative) = 0;
    // Renames to a name that is free (callers remove `to` first: a device never replaces).
    virtual bool MoveAside(const std::string& from, const std::string& to) = 0;
    // Renames, replacing `to` when it exists.
    virtual bool RenameReplacing(const std::string& from, const std::string& to) = 0;
    // A missing file counts as removed; a link is removed itself.
    virtual bool RemoveFile(const std::string& relative) = 0;
    // Removes a folder with everything below it; a link met anywhere is removed as a link,
    // never followed. A missing entry counts as removed.
    virtual bool RemoveTree(const std::string& relative) = 0;
    // Every plain file below the installation folder, never through a link.
    virtual void VisitFiles(const Visit& visit) = 0;
};

}  // namespace kestrova_wizard
