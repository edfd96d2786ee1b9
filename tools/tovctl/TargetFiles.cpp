/*
 * Reads installed packages and their file records from the database, and checks those files under
 * a target folder. ReadInstalledPackages yields InstalledPackage values whose files carry the
 * recorded digest in one spelling. FolderFiles resolves each file under its folder and opens it
 * one component at a time without following links. It then hashes the file (DigestOf), reports
 * whether it opens as a regular file (Presence), or gives its size as a weight (Weight). Problems
 * are reported as Digest kinds rather than as errors.
 */
#include "tools/tovctl/TargetFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <vector>

#include "quorvalib/files/Md5.h"
#include "quorvalib/sqlite/Command.h"
#include "updaterlib/Md5Text.h"
#include "updaterlib/Package.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/CataloguePath.h"

namespace tovctl {

namespace {

// 1 MiB per read, so the progress callback runs at most once per MiB.
constexpr size_t kReadChunk = 1 << 20;

std::string Text(quorvalib::sqlite::Command& command, const char* column) {
    const char* text = command.GetText(column);
    return text ? text : "";
}

// The recorded digest in one spelling; empty when it is not a digest.
std::string NormalDigest(const std::string& recorded) {
    // Parses the text to bytes and prints it back, so different spellings of one digest yield the
    // same text. Anything that does not parse to 16 bytes gives empty.
    std::vector<uint8_t> bytes;
    if (recorded.empty() || !updaterlib::Md5TextToBytes(recorded, bytes) || bytes.size() != 16) {
        return {};
    }
    return updaterlib::Md5BytesToText(bytes);
}

// Owns one file descriptor and closes it when destroyed or reset. Release hands the descriptor out
// without closing it.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// ENOENT and ENOTDIR mean missing. ELOOP, which O_NOFOLLOW gives for a link, means not a regular
// file. Any other error means unreadable.
TargetFiles::Digest::Kind OpenFailure(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return TargetFiles::Digest::kMissing;
        case ELOOP: return TargetFiles::Digest::kNotRegular;
        default: return TargetFiles::Digest::kUnreadable;
    }
}

}  // namespace

// "maps" and "a.map" give "maps/a.map"; an empty targetDir gives filePath alone.
std::string InstalledFile::Relative() const {
    return targetDir.empty() ? filePath : targetDir + "/" + filePath;
}

bool ReadInstalledPackages(updaterlib::PackageDatabase& database,
                           std::vector<InstalledPackage>& packages,
                           const std::vector<int32_t>& ids) {
    packages.clear();
    // The database lock is held for both queries.
    std::lock_guard guard(database.Lock());
    quorvalib::sqlite::Command read(database);
    if (!read.Create("SELECT id, name, version FROM tov_packages WHERE status = :status "
                     "ORDER BY name, version, id") ||
        !read.Bind(int32_t{updaterlib::kStatusInstalled}, ":status")) {
        return false;
    }
    std::map<int32_t, size_t> byId;
    while (read.GetRow()) {
        InstalledPackage package;
        package.id = read.GetInt("id");
        // An empty ids list keeps every installed package. Otherwise unlisted packages are
        // skipped, and their files are then dropped through byId.
        if (!ids.empty() && std::find(ids.begin(), ids.end(), package.id) == ids.end()) continue;
        package.name = Text(read, "name");
        package.version = Text(read, "version");
        byId[package.id] = packages.size();
        packages.push_back(std::move(package));
    }
    quorvalib::sqlite::Command files(database);
    if (!files.Create("SELECT id, pkgid, file_path, target_dir, md5 FROM tov_package_files "
                      "ORDER BY id")) {
        return false;
    }
    while (files.GetRow()) {
        const auto found = byId.find(files.GetInt("pkgid"));
        if (found == byId.end()) continue;
        InstalledFile file;
        file.id = files.GetInt("id");
        file.filePath = Text(files, "file_path");
        file.targetDir = Text(files, "target_dir");
        // Digests that do not parse are stored as empty.
        file.md5 = NormalDigest(Text(files, "md5"));
        packages[found->second].files.push_back(std::move(file));
    }
    return true;
}

// With backslashes the folder is turned to forward slashes first. An empty folder becomes ".".
FolderFiles::FolderFiles(Astring folder, bool backslashes) : backslashes_(backslashes) {
    if (backslashes_) folder.ToForwardSlashes();
    folder_ = folder.str();
    if (folder_.empty()) folder_.push_back('.');  // the current folder
}

std::string FolderFiles::PathOf(const InstalledFile& file) const {
    // Paths rejected by IsSafeCataloguePath give empty; _Open and Weight treat empty as not
    // usable.
    if (!updaterlib::IsSafeCataloguePath(file.targetDir, file.filePath)) {
        return {};
    }
    std::string relative = file.Relative();
    if (backslashes_) std::replace(relative.begin(), relative.end(), '\\', '/');
    // Adds a slash only when the folder lacks one: "/data/" and "maps/a.map" give
    // "/data/maps/a.map".
    return folder_ + (folder_.back() == '/' ? "" : "/") + relative;
}

int FolderFiles::_Open(const InstalledFile& file, Digest::Kind& failure) const {
    if (PathOf(file).empty()) {
        failure = Digest::kUnsafe;
        return -1;
    }
    std::string relative = file.Relative();
    if (backslashes_) std::replace(relative.begin(), relative.end(), '\\', '/');
    std::vector<std::string> parts;
    // Splits on slashes and drops empty and "." parts: "maps//./a.map" gives "maps" and "a.map".
    // The <= bound includes the part after the last slash.
    for (size_t start = 0; start <= relative.size();) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        const std::string part = relative.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    // A relative path such as "" or "./" leaves nothing to open.
    if (parts.empty()) {
        failure = Digest::kUnsafe;
        return -1;
    }
    // Component by component: a planted link never leads the reading out of the folder.
    Descriptor at(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (at.Get() < 0) {
        failure = OpenFailure(errno);
        return -1;
    }
    // Every part except the last is opened as a folder with O_NOFOLLOW, each relative to the one
    // before it.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next =
            ::openat(at.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            failure = OpenFailure(errno);
            // A link where a folder belongs reads as "not a folder": it is not followed.
            struct stat status {};
            // When the error reads as missing but the entry exists and is a link, it is reported
            // as not a regular file instead.
            if (failure == Digest::kMissing &&
                ::fstatat(at.Get(), parts[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(status.st_mode)) {
                failure = Digest::kNotRegular;
            }
            return -1;
        }
        // Reset closes the previous folder's descriptor.
        at.Reset(next);
    }
    // Non-blocking: a planted pipe must not hold the check; regular files read as usual.
    Descriptor opened(::openat(at.Get(), parts.back().c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (opened.Get() < 0) {
        failure = OpenFailure(errno);
        return -1;
    }
    // fstat on the open descriptor checks the very file that DigestOf will read.
    struct stat status {};
    if (::fstat(opened.Get(), &status) != 0) {
        failure = Digest::kUnreadable;
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        failure = Digest::kNotRegular;
        return -1;
    }
    // The caller takes ownership; opened will not close it.
    return opened.Release();
}

TargetFiles::Digest FolderFiles::DigestOf(const InstalledFile& file, const Progress& progress) {
    Digest digest;
    // On failure _Open sets digest.kind, which is returned as is.
    Descriptor opened(_Open(file, digest.kind));
    if (opened.Get() < 0) return digest;
    Md5 md5;
    std::vector<char> buffer(kReadChunk);
    uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(opened.Get(), buffer.data(), buffer.size());
        // Reads interrupted by a signal are retried.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // A worn card fails its reads (EIO): the file is not whole.
            digest.kind = Digest::kUnreadable;
            return digest;
        }
        if (got == 0) break;
        md5.Add(buffer.data(), static_cast<size_t>(got));
        total += static_cast<uint64_t>(got);
        // progress gets the running byte total, and returning false cancels the hashing. An empty
        // file never calls it and yields the digest of no data.
        if (progress && !progress(total)) {
            digest.kind = Digest::kCancelled;
            return digest;
        }
    }
    md5.Finish();
    digest.kind = Digest::kDone;
    digest.md5 = md5.HexDigest().str();
    return digest;
}

// kDone when the file opens as a regular file, otherwise _Open's failure kind. The descriptor is
// closed again at once.
TargetFiles::Digest::Kind FolderFiles::Presence(const InstalledFile& file) {
    Digest::Kind failure = Digest::kDone;
    Descriptor opened(_Open(file, failure));
    return opened.Get() >= 0 ? Digest::kDone : failure;
}

// Uses lstat on the full path, so only a link in the last part is not followed. The result is at
// least 1: a 0-byte file, a non-regular entry or a failed lstat all weigh 1.
uint64_t FolderFiles::Weight(const InstalledFile& file) {
    const std::string path = PathOf(file);
    struct stat status {};
    if (path.empty() || ::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 1;
    return std::max<uint64_t>(static_cast<uint64_t>(status.st_size), 1);
}

}  // namespace tovctl
