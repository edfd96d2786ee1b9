#pragma once

// The installed files on a volume of the connected device. The device's agent computes each
// digest ("GetMD5FileChecksum"), so a file is never copied back to learn it; only where the
// agent does not offer that command is the file copied into the working folder and read here.

#include <functional>
#include <memory>
#include <string>

#include "tools/tovctl/TargetFiles.h"

class RapiConnector;

namespace tovctl {

class DeviceFiles : public TargetFiles {
public:
    // One agent command: an AgentClient result code, the answer's value with kAnswered.
    using AgentQuery = std::function<int(const std::string& command, const std::string& argument,
                                         std::string& value)>;

    // `installDir`: the installation folder on the device; `workDir`: where a file the agent
    // cannot digest is copied to while it is read.
    DeviceFiles(std::shared_ptr<RapiConnector> connector, AgentQuery agent, Astring installDir,
                Astring workDir);

    Digest DigestOf(const InstalledFile& file, const Progress& progress) override;
    Digest::Kind Presence(const InstalledFile& file) override;

    // The file's device path ("\" separated); empty when its recorded path is not safe.
    std::u16string PathOf(const InstalledFile& file) const;
    // Files whose digest the agent answered, and files copied back instead.
    size_t AgentDigests() const { return agentDigests_; }
    size_t CopiedBack() const { return copiedBack_; }

private:
    Digest _CopyAndDigest(const std::u16string& path, const Progress& progress);
    // Why a file could not be read: missing, or there but unreadable.
    Digest::Kind _Absence(const std::u16string& path);

    const std::shared_ptr<RapiConnector> connector_;
    const AgentQuery agent_;
    const Astring installDir_;
    const Astring workDir_;
    bool agentOffers_ = true;  // until it answers "not implemented" or does not run
    size_t agentDigests_ = 0;
    size_t copiedBack_ = 0;
};

}  // namespace tovctl
