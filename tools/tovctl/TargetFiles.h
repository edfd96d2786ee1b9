#pragma once

// The installed files of a target as `tovctl verify` reads them: the records of the installed
// packages, and the digest of each file as the target holds it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quorvalib/files/Astring.h"

namespace updaterlib {
class PackageDatabase;
}

namespace tovctl {

struct InstalledFile {
    int32_t id = -1;
    std::string targetDir;  // as recorded; may be empty
    std::string filePath;
    std::string md5;        // 32 lower-case hexadecimal digits; empty when none is recorded

    // target_dir/file_path, for the user.
    std::string Relative() const;
};

struct InstalledPackage {
    int32_t id = -1;
    std::string name;
    std::string version;
    std::vector<InstalledFile> files;
};

// The packages recorded as installed, by name, each with its files; only those of `ids` when
// it is not empty. False on a database failure.
bool ReadInstalledPackages(updaterlib::PackageDatabase& database,
                           std::vector<InstalledPackage>& packages,
                           const std::vector<int32_t>& ids = {});

// Reads installed files from one target.
class TargetFiles {
public:
    struct Digest {
        enum Kind { kDone, kMissing, kUnreadable, kNotRegular, kUnsafe, kCancelled } kind = kDone;
        std::string md5;  // kDone: 32 lower-case hexadecimal digits
    };
    // Bytes of the file read so far; false stops the reading (kCancelled).
    using Progress = std::function<bool(uint64_t bytes)>;

    virtual ~TargetFiles() = default;

    // The MD5 digest of the file as the target holds it.
    virtual Digest DigestOf(const InstalledFile& file, const Progress& progress) = 0;
    // Whether the file is there (for files whose content is not compared); kDone when it is.
    virtual Digest::Kind Presence(const InstalledFile& file) = 0;
    // The share of the whole work the file is: its size where that is cheap to learn.
    virtual uint64_t Weight(const InstalledFile& /*file*/) { return 1; }
};

// The files below a folder of this machine: a card's installation folder, or the data folder
// of local installs. With `backslashes`, "\" in recorded paths separates folders (as the card
// file tasks write them). A file is never read through a symbolic link, and never outside the
// folder.
class FolderFiles : public TargetFiles {
public:
    FolderFiles(Astring folder, bool backslashes);

    Digest DigestOf(const InstalledFile& file, const Progress& progress) override;
    Digest::Kind Presence(const InstalledFile& file) override;
    uint64_t Weight(const InstalledFile& file) override;

    // The file's path on this machine; empty when its recorded path is not safe.
    std::string PathOf(const InstalledFile& file) const;

private:
    // The open file (-1 with the kind of failure).
    int _Open(const InstalledFile& file, Digest::Kind& failure) const;

    std::string folder_;
    const bool backslashes_;
};

}  // namespace tovctl
