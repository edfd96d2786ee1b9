/*
 * Finds the MD5 digest and the presence of installed files on the connected device. DigestOf
 * builds a backslash device path, asks the agent for the digest, and otherwise copies the file
 * into the working folder and hashes it here. Once the agent fails other than on the file itself,
 * agentOffers_ stays false for all later files. When a file cannot be read, _Absence uses the
 * device's file attributes to tell missing from unreadable or a folder. Presence makes the same
 * checks without reading.
 */
#include "tools/tovctl/DeviceFiles.h"

#include <algorithm>
#include <cctype>

#include "quorvalib/files/FileSystem.h"
#include "quorvalib/files/Md5.h"
#include "tools/device_link/AgentClient.h"
#include "tools/device_link/RapiConnector.h"
#include "updaterlib/SafePath.h"

namespace tovctl {

namespace {

constexpr const char* kDigestCommand = "GetMD5FileChecksum";
constexpr const char* kCopyName = ".verify-copy";
constexpr device::DWORD kFileNotFound = 2;
constexpr device::DWORD kPathNotFound = 3;

// A digest must be exactly 32 lowercase hex characters. An uppercase answer fails the check and
// switches the agent off.
bool IsDigest(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
           });
}

struct CopyProgress {
    const TargetFiles::Progress* progress;
    bool stopped = false;
};

// This is the copy callback, and its context carries the CopyProgress. Once the progress callback
// refuses, stopped stays set and every later call returns false to end the copy.
bool OnCopied(uint64_t, uint64_t done, uint64_t, uintptr_t context) {
    auto* copy = reinterpret_cast<CopyProgress*>(context);
    if (*copy->progress && !(*copy->progress)(done)) copy->stopped = true;
    return !copy->stopped;
}

}  // namespace

DeviceFiles::DeviceFiles(std::shared_ptr<RapiConnector> connector, AgentQuery agent,
                         Astring installDir, Astring workDir)
    : connector_(std::move(connector)),
      agent_(std::move(agent)),
      installDir_(std::move(installDir)),
      workDir_(std::move(workDir)) {}

std::u16string DeviceFiles::PathOf(const InstalledFile& file) const {
    // The target folder may be empty (true), but the file path may not. Either unsafe path yields
    // an empty result, which callers turn into kUnsafe.
    if (!updaterlib::IsSafeRelativePath(file.targetDir, true) ||
        !updaterlib::IsSafeRelativePath(file.filePath, false)) {
        return {};
    }
    // The file tasks' own joining: the folder, target_dir, "\", the file's name.
    std::string path = installDir_.str() + file.targetDir;
    if (!file.targetDir.empty()) path += "\\";
    path += file.filePath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return Astring(path).WideString();
}

TargetFiles::Digest DeviceFiles::DigestOf(const InstalledFile& file, const Progress& progress) {
    const std::u16string path = PathOf(file);
    if (path.empty()) return {Digest::kUnsafe, {}};
    // progress(0) lets the caller cancel before the agent or a copy is tried.
    if (progress && !progress(0)) return {Digest::kCancelled, {}};
    if (agentOffers_ && agent_) {
        std::string value;
        // The device path is quoted so that a path with spaces stays one argument.
        const int result = agent_(kDigestCommand, "\"" + Astring(std::u16string_view(path)).str() + "\"", value);
        if (result == AgentClient::kAnswered && IsDigest(value)) {
            ++agentDigests_;
            return {Digest::kDone, value};
        }
        // The agent opens the file itself: it fails when the file is missing or unreadable.
        if (result == AgentClient::kAgentFailed) return {_Absence(path), {}};
        // "not implemented", an answer that is no digest, or an agent that does not run.
        agentOffers_ = false;
    }
    // This is reached when there is no agent or the agent is off, including when this call just
    // switched it off.
    return _CopyAndDigest(path, progress);
}

TargetFiles::Digest DeviceFiles::_CopyAndDigest(const std::u16string& path,
                                                const Progress& progress) {
    // Every file is copied to the same name, which is overwritten each time and deleted at the
    // end.
    const Astring copy = workDir_ + (workDir_.EndsWith("/") ? "" : "/") + kCopyName;
    CopyProgress copied{&progress};
    Digest digest;
    if (!connector_ || !connector_->CopyFromDevice(path, copy, &OnCopied,
                                                   reinterpret_cast<uintptr_t>(&copied))) {
        // A refusal by progress counts as cancelled. Any other copy failure asks the device why.
        digest.kind = copied.stopped ? Digest::kCancelled : _Absence(path);
    } else {
        ++copiedBack_;
        Md5 md5;
        if (Md5::OfFile(copy, md5)) {
            digest.md5 = md5.HexDigest().str();
        } else {
            digest.kind = Digest::kUnreadable;
        }
    }
    // The copy is removed whether the copy or the hashing succeeded or not.
    quorvalib::files::DeleteFile(copy);
    return digest;
}

TargetFiles::Digest::Kind DeviceFiles::_Absence(const std::u16string& path) {
    // Without a connection, absence cannot be shown, so the file counts as unreadable rather than
    // missing.
    if (!connector_ || !connector_->IsConnected()) return Digest::kUnreadable;
    const RemoteApiTable& api = connector_->Api();
    if (!api.CeGetFileAttributes) {
        // Without CeGetFileAttributes only existence can be asked, so a folder is reported as
        // unreadable, not kNotRegular.
        return connector_->FileExists(path) ? Digest::kUnreadable : Digest::kMissing;
    }
    const device::DWORD attributes = api.CeGetFileAttributes(path.c_str());
    if (attributes == device::INVALID_FILE_ATTRIBUTES) {
        const device::DWORD error = api.CeGetLastError ? api.CeGetLastError() : 0;
        // Only file-not-found or path-not-found counts as missing. Any other error, or no
        // CeGetLastError (error 0), counts as unreadable.
        return error == kFileNotFound || error == kPathNotFound ? Digest::kMissing
                                                                : Digest::kUnreadable;
    }
    // The attributes were read, so the entry exists. A folder is kNotRegular, and anything else is
    // a file that could not be read.
    return attributes & device::FILE_ATTRIBUTE_DIRECTORY ? Digest::kNotRegular
                                                         : Digest::kUnreadable;
}

TargetFiles::Digest::Kind DeviceFiles::Presence(const InstalledFile& file) {
    const std::u16string path = PathOf(file);
    if (path.empty()) return Digest::kUnsafe;
    if (!connector_ || !connector_->IsConnected()) return Digest::kUnreadable;
    const RemoteApiTable& api = connector_->Api();
    if (!api.CeGetFileAttributes) {
        return connector_->FileExists(path) ? Digest::kDone : Digest::kMissing;
    }
    const device::DWORD attributes = api.CeGetFileAttributes(path.c_str());
    // _Absence queries the attributes again and reads the last error to decide.
    if (attributes == device::INVALID_FILE_ATTRIBUTES) return _Absence(path);
    return attributes & device::FILE_ATTRIBUTE_DIRECTORY ? Digest::kNotRegular : Digest::kDone;
}

}  // namespace tovctl
