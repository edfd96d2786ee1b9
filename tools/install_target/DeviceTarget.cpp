/*
 * Implements an install target on a device reached through a Remote API connector, with every path
 * taken relative to the installation folder and turned into a backslash device path. A file is
 * read by copying it into the working folder, reading that copy locally in 1 MiB chunks and then
 * deleting it. A digest is asked of the agent first; after the first answer that is no digest,
 * this object stops asking and copies the file back instead. When a copy fails, Absence asks the
 * device why: missing, a folder, or present but unreadable. A whole file is written under a
 * temporary name, then the old file is deleted and the new one moved into place.
 */
#include "tools/install_target/DeviceTarget.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "quorvalib/files/FileSystem.h"
#include "quorvalib/files/Md5.h"
#include "quorvalib/files/UniqueFd.h"
#include "tools/device_link/AgentClient.h"
#include "tools/device_link/RapiConnector.h"
#include "tools/install_target/TargetPaths.h"
#include "tools/install_target/TargetTempNames.h"
#include "updaterlib/PatchSource.h"

namespace kestrova_wizard {
namespace {

// The Windows error codes for a missing file and a missing folder. RemoveFile treats both as
// "already gone", and Absence reports both as kMissing.
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
// The files of a folder at depth 16 are still visited, but its subfolders are never entered.
constexpr int kMaxDepth = 16;
constexpr const char* kDigestCommand = "GetMD5FileChecksum";
constexpr const char* kVolumesCommand = "GetMountPoints";
// A fixed name, so each work folder holds at most one copy at a time. CopyBackAndRead deletes it
// after every read, and OpenForPatch uses the caller's spool instead.
constexpr const char* kCopyName = ".verify-copy";
constexpr size_t kReadChunk = 1 << 20;

// Accepts exactly 32 characters of digits and lowercase a-f. Uppercase hex or trailing whitespace
// makes the answer count as no digest, and DigestOf then falls back to copying.
bool IsDigest(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
           });
}

// Passes a Progress through the connector's uintptr_t context. `stopped` tells a copy the user
// cancelled apart from a copy that failed.
struct CopyProgress {
    const InstallTarget::Progress* progress;
    bool stopped = false;
};

// Once progress returns false, `stopped` stays set and every later call returns false. An empty
// progress never stops the copy.
bool OnCopied(uint64_t, uint64_t done, uint64_t, uintptr_t context) {
    auto* copy = reinterpret_cast<CopyProgress*>(context);
    if (*copy->progress && !(*copy->progress)(done)) copy->stopped = true;
    return !copy->stopped;
}

// A device path compared as the device compares it: either separator, any case, ended with
// a separator.
std::string ComparablePath(std::string path) {
    // Example: "\Storage Card/Maps" becomes "\storage card\maps\".
    for (char& c : path) {
        c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The trailing separator keeps "\storage card\" from prefix-matching a folder on "\storage
    // card2\". An empty path becomes "\", which is a prefix of every folder.
    if (path.empty() || path.back() != '\\') path += '\\';
    return path;
}

// Hands a local file's bytes over in chunks.
InstallTarget::ReadEnd ReadLocal(const Astring& path, const InstallTarget::Chunk& chunk) {
    // UniqueFd closes the descriptor on every return below.
    const quorvalib::files::UniqueFd opened(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = opened.Get();
    if (fd < 0) return InstallTarget::ReadEnd::kUnreadable;
    std::vector<char> buffer(kReadChunk);
    InstallTarget::ReadEnd end = InstallTarget::ReadEnd::kDone;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is retried rather than reported as unreadable.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            end = InstallTarget::ReadEnd::kUnreadable;
            break;
        }
        if (got == 0) break;
        // A chunk callback returning false ends the read as kCancelled. The bytes already handed
        // over stay handed over.
        if (!chunk(buffer.data(), static_cast<size_t>(got))) {
            end = InstallTarget::ReadEnd::kCancelled;
            break;
        }
    }
    return end;
}

}  // namespace

// installDir_ is stored ending with a separator, so DevicePath can append a relative path
// directly. workDir_ is kept exactly as given.
DeviceTarget::DeviceTarget(std::shared_ptr<RapiConnector> connector, Astring installDir,
                           Astring workDir, AgentQuery agent)
    : connector_(std::move(connector)),
      installDir_(EndWithSeparator(std::move(installDir)).str()),
      workDir_(std::move(workDir)),
      agent_(std::move(agent)) {}

InstallTarget::Room DeviceTarget::FreeRoom() const {
    std::string value;
    // With no agent, or no answer from it, the result is room_ unchanged.
    if (!agent_ || agent_(kVolumesCommand, "", value) != AgentClient::kAnswered) return room_;
    // The volume holding the folder is the longest volume path it starts with ("\" holds
    // every path; "\Storage Card\" only its own).
    const std::string folder = ComparablePath(installDir_);
    // Only a strictly longer match replaces the current one, so the order of volumes does not
    // matter. Traced: "\" (length 1) and "\storage card\" (length 14) both prefix the folder, and
    // the card wins.
    size_t longest = 0;
    Room room = room_;
    for (const MountPoint& volume : ParseMountPoints(value)) {
        const std::string path = ComparablePath(volume.path.str());
        if (path.size() <= longest || folder.compare(0, path.size(), path) != 0) continue;
        longest = path.size();
        // A volume without figures tells nothing.
        room = volume.totalBytes != 0 ? Room{true, volume.freeBytes} : room_;
    }
    return room;
}

// Only checks the current state and never tries to connect.
bool DeviceTarget::Reachable() { return connector_ && connector_->IsConnected(); }

// Example: "\Storage Card/Quorva GPS Navigation/" plus "maps/cz.map" gives "\Storage Card\Quorva
// GPS Navigation\maps\cz.map", whichever separators either part used.
std::u16string DeviceTarget::DevicePath(const std::string& relative) const {
    std::string path = installDir_ + relative;
    std::replace(path.begin(), path.end(), '/', '\\');
    return Astring(path).WideString();
}

void DeviceTarget::VisitFiles(const InstallTarget::Visit& visit) { VisitFolder("", 0, visit); }

// Files are visited before any subfolder is entered. `relative` is empty or ends with "/", so
// relative + name is always the file's full relative path.
void DeviceTarget::VisitFolder(const std::string& relative, int depth,
                               const InstallTarget::Visit& visit) {
    const std::u16string folder = DevicePath(relative);
    for (const std::u16string& name : connector_->ListFiles(folder)) {
        visit(relative, Astring(name).str());
    }
    if (depth >= kMaxDepth) return;
    for (const std::u16string& name : connector_->ListFolders(folder)) {
        VisitFolder(relative + Astring(name).str() + "/", depth + 1, visit);
    }
}

// Also succeeds when the file is already absent, so callers can remove a file without checking
// first. errno carries the device's error code, or EIO when the device gives none.
bool DeviceTarget::RemoveFile(const std::string& relative) {
    if (connector_->DeleteFile(DevicePath(relative))) return true;
    const uint32_t error = connector_->Api().CeGetLastError ? connector_->Api().CeGetLastError() : 0;
    errno = error != 0 ? static_cast<int>(error) : EIO;
    return error == kFileNotFound || error == kPathNotFound;
}

// Continues past a failed deletion and returns false if any file stayed. Paths refused by
// IsConfinedPath never reach the device.
bool DeviceTarget::RemoveTree(const std::string& relative) {
    if (!IsConfinedPath(relative)) {
        errno = EINVAL;
        return false;
    }
    // The trailing separator lets VisitFolder join "folder/" and each file name.
    const std::string folder = EndWithSeparator(Astring(relative)).str();
    bool removed = true;
    VisitFolder(folder, 0, [&](const std::string& in, const std::string& name) {
        if (!RemoveFile(in + name)) removed = false;
    });
    return removed;
}

bool DeviceTarget::FileExists(const std::string& relative) {
    return connector_->FileExists(DevicePath(relative));
}

bool DeviceTarget::MoveAside(const std::string& from, const std::string& to) {
    if (connector_->MoveFile(DevicePath(from), DevicePath(to))) return true;
    errno = EIO;
    return false;
}

// Checking the source first keeps a missing source from costing the destination its file. The
// delete's outcome is ignored, and only MoveAside's result is returned.
bool DeviceTarget::RenameReplacing(const std::string& from, const std::string& to) {
    if (!FileExists(from)) {
        errno = ENOENT;
        return false;
    }
    RemoveFile(to);
    return MoveAside(from, to);
}

// Copies straight to the final path with the caller's callback and no temporary name. Any
// connector result other than kDone is reported as EIO.
bool DeviceTarget::WriteStaged(const std::string& source, const std::string& relative,
                               CopyProgressCallback progress, uintptr_t context) {
    if (!connector_) {
        errno = ENOTCONN;
        return false;
    }
    if (connector_->CopyToDevice(Astring(source), DevicePath(relative), progress, context) ==
        RapiConnector::kDone) {
        return true;
    }
    errno = EIO;
    return false;
}

// A stale temporary from an earlier attempt is deleted first. A failed copy deletes its partial
// temporary, so the destination is only touched once a copy has completed.
bool DeviceTarget::WriteWholeFile(const std::string& source, const std::string& relative) {
    const std::string temporary = WritingName(relative);
    RemoveFile(temporary);
    if (connector_->CopyToDevice(Astring(source), DevicePath(temporary)) != RapiConnector::kDone) {
        RemoveFile(temporary);
        errno = EIO;
        return false;
    }
    return RenameReplacing(temporary, relative);
}

InstallTarget::ReadEnd DeviceTarget::Read(const std::string& relative, const Chunk& chunk) {
    if (!IsConfinedPath(relative)) return ReadEnd::kUnsafe;
    // Reads without any progress callback.
    return CopyBackAndRead(DevicePath(relative), {}, chunk);
}

InstallTarget::Digest DeviceTarget::DigestOf(const std::string& relative,
                                             const Progress& progress) {
    if (!IsConfinedPath(relative)) return {ReadEnd::kUnsafe, {}};
    const std::u16string path = DevicePath(relative);
    // progress(0) lets a caller cancel before the agent is asked or any copy starts.
    if (progress && !progress(0)) return {ReadEnd::kCancelled, {}};
    if (agentOffers_ && agent_) {
        std::string value;
        // The argument is the backslash device path in double quotes, e.g. "\"\\Storage
        // Card\\Quorva GPS Navigation\\maps\\cz.map\"".
        const std::string quoted = "\"" + Astring(std::u16string_view(path)).str() + "\"";
        const int result = agent_(kDigestCommand, quoted, value);
        if (result == AgentClient::kAnswered && IsDigest(value)) {
            ++agentDigests_;
            return {ReadEnd::kDone, value};
        }
        // The agent opens the file itself: it fails when the file is missing or unreadable.
        if (result == AgentClient::kAgentFailed) return {Absence(path), {}};
        // "not implemented", an answer that is no digest, or an agent that does not run.
        agentOffers_ = false;
    }
    Md5 md5;
    Digest digest;
    // The MD5 is set only on kDone; on cancel, absence or a read error it stays empty.
    digest.end = CopyBackAndRead(path, progress, [&](const char* bytes, size_t size) {
        md5.Add(bytes, size);
        return true;
    });
    if (digest.end == ReadEnd::kDone) {
        md5.Finish();
        digest.md5 = md5.HexDigest().str();
    }
    return digest;
}

std::unique_ptr<updaterlib::PatchSource> DeviceTarget::OpenForPatch(const std::string& relative,
                                                                    const std::string& spool,
                                                                    const Progress& progress,
                                                                    ReadEnd& end) {
    if (!IsConfinedPath(relative)) {
        end = ReadEnd::kUnsafe;
        return nullptr;
    }
    const std::u16string path = DevicePath(relative);
    // `copied` must outlive the copy, since the connector calls OnCopied with its address.
    CopyProgress copied{&progress};
    if (!connector_ ||
        !connector_->CopyFromDevice(path, Astring(spool), &OnCopied,
                                    reinterpret_cast<uintptr_t>(&copied))) {
        // A cancelled copy is reported as kCancelled, not classified by Absence.
        end = copied.stopped ? ReadEnd::kCancelled : Absence(path);
        // Removes any partial spool so a failed copy leaves nothing behind.
        quorvalib::files::DeleteFile(Astring(spool));
        return nullptr;
    }
    ++copiedBack_;
    auto source =
        updaterlib::FilePatchSource::Adopt(::open(spool.c_str(), O_RDONLY | O_CLOEXEC), spool, true);
    // A null source, e.g. when the spool could not be opened, is reported as kUnreadable.
    end = source ? ReadEnd::kDone : ReadEnd::kUnreadable;
    return source;
}

InstallTarget::ReadEnd DeviceTarget::CopyBackAndRead(const std::u16string& path,
                                                     const Progress& progress,
                                                     const Chunk& chunk) {
    // Without a work folder nothing is read back, and the device is not touched.
    if (workDir_.empty()) return ReadEnd::kUnreadable;
    // Example: "/tmp/w" gives "/tmp/w/.verify-copy"; "/tmp/w/" gives the same.
    const Astring copy = workDir_ + (workDir_.EndsWith("/") ? "" : "/") + kCopyName;
    CopyProgress copied{&progress};
    ReadEnd end = ReadEnd::kDone;
    if (!connector_ || !connector_->CopyFromDevice(path, copy, &OnCopied,
                                                   reinterpret_cast<uintptr_t>(&copied))) {
        end = copied.stopped ? ReadEnd::kCancelled : Absence(path);
    } else {
        ++copiedBack_;
        end = ReadLocal(copy, chunk);
    }
    // Deleted on every path, including a failed copy that may have left part of the file.
    quorvalib::files::DeleteFile(copy);
    return end;
}

// Classifies a read that already failed. Disconnected gives kUnreadable. Without
// CeGetFileAttributes it falls back to FileExists. A not-found error gives kMissing, a folder
// gives kNotRegular, and an existing file gives kUnreadable.
InstallTarget::ReadEnd DeviceTarget::Absence(const std::u16string& path) {
    if (!connector_ || !connector_->IsConnected()) return ReadEnd::kUnreadable;
    const RemoteApiTable& api = connector_->Api();
    if (!api.CeGetFileAttributes) {
        return connector_->FileExists(path) ? ReadEnd::kUnreadable : ReadEnd::kMissing;
    }
    const device::DWORD attributes = api.CeGetFileAttributes(path.c_str());
    if (attributes == device::INVALID_FILE_ATTRIBUTES) {
        const device::DWORD error = api.CeGetLastError ? api.CeGetLastError() : 0;
        return error == kFileNotFound || error == kPathNotFound ? ReadEnd::kMissing
                                                                : ReadEnd::kUnreadable;
    }
    return attributes & device::FILE_ATTRIBUTE_DIRECTORY ? ReadEnd::kNotRegular
                                                         : ReadEnd::kUnreadable;
}

// Unlike Absence, an existing regular file gives kDone. An attributes failure is handed to
// Absence, which queries again and keeps kMissing for not-found errors only.
InstallTarget::ReadEnd DeviceTarget::Presence(const std::string& relative) {
    if (!IsConfinedPath(relative)) return ReadEnd::kUnsafe;
    const std::u16string path = DevicePath(relative);
    if (!connector_ || !connector_->IsConnected()) return ReadEnd::kUnreadable;
    const RemoteApiTable& api = connector_->Api();
    if (!api.CeGetFileAttributes) {
        return connector_->FileExists(path) ? ReadEnd::kDone : ReadEnd::kMissing;
    }
    const device::DWORD attributes = api.CeGetFileAttributes(path.c_str());
    if (attributes == device::INVALID_FILE_ATTRIBUTES) return Absence(path);
    return attributes & device::FILE_ATTRIBUTE_DIRECTORY ? ReadEnd::kNotRegular : ReadEnd::kDone;
}

}  // namespace kestrova_wizard
