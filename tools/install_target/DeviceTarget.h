#pragma once

#include <memory>
#include <string>

#include "quorvalib/files/Astring.h"
#include "tools/install_target/InstallTarget.h"

class RapiConnector;

namespace kestrova_wizard {

// The installation folder of a device volume, through the Remote API. Needs a library with
// CeMoveFile to land packages: a device's rename never replaces a file, so replacing is
// "delete the old file, then move the complete new one into place". A file is read back by
// copying it into the working folder; its digest is the device's agent's to compute
// ("GetMD5FileChecksum") where the agent offers that, so a file is then never copied back.
// A device has no links; its folders cannot be removed over the library (RemoveTree deletes
// the files below and leaves the folders).
class DeviceTarget : public InstallTarget {
public:
    // One agent command: an AgentClient result code, the answer's value with kAnswered.
    using AgentQuery = std::function<int(const std::string& command, const std::string& argument,
                                         std::string& value)>;

    // `installDir`: the device path of the installation folder ("\Storage Card\..."); `workDir`:
    // where a file read back is copied to (empty: nothing is read back); `agent`: the
    // digests' source where it answers.
    DeviceTarget(std::shared_ptr<RapiConnector> connector, Astring installDir,
                 Astring workDir = {}, AgentQuery agent = {});

    // The free room of the volume that holds the installation folder, as the agent reports
    // it ("GetMountPoints"); without an agent's answer, what SetRoom said (unknown unless set).
    Room FreeRoom() const override;
    bool Reachable() override;
    // The room the volume reported when it was listed.
    void SetRoom(Room room) { room_ = room; }

    ReadEnd Read(const std::string& relative, const Chunk& chunk) override;
    Digest DigestOf(const std::string& relative, const Progress& progress) override;
    ReadEnd Presence(const std::string& relative) override;
    // Copied from the device straight into `spool`.
    std::unique_ptr<updaterlib::PatchSource> OpenForPatch(const std::string& relative,
                                                          const std::string& spool,
                                                          const Progress& progress,
                                                          ReadEnd& end) override;

    bool WriteStaged(const std::string& source, const std::string& relative,
                     CopyProgressCallback progress, uintptr_t context) override;
    bool WriteWholeFile(const std::string& source, const std::string& relative) override;
    bool FileExists(const std::string& relative) override;
    bool MoveAside(const std::string& from, const std::string& to) override;
    bool RenameReplacing(const std::string& from, const std::string& to) override;
    bool RemoveFile(const std::string& relative) override;
    bool RemoveTree(const std::string& relative) override;
    void VisitFiles(const Visit& visit) override;

    // The device path of a relative path ("/" become "\").
    std::u16string DevicePath(const std::string& relative) const;
    // Files whose digest the agent answered, and files copied back instead.
    size_t AgentDigests() const { return agentDigests_; }
    size_t CopiedBack() const { return copiedBack_; }

private:
    void VisitFolder(const std::string& relative, int depth, const InstallTarget::Visit& visit);
    // Copies the file into the working folder and hands its bytes over.
    ReadEnd CopyBackAndRead(const std::u16string& path, const Progress& progress,
                            const Chunk& chunk);
    // Why a file could not be read: missing, or there but unreadable.
    ReadEnd Absence(const std::u16string& path);

    const std::shared_ptr<RapiConnector> connector_;
    const std::string installDir_;  // ends with a separator
    const Astring workDir_;
    const AgentQuery agent_;
    Room room_;
    bool agentOffers_ = true;  // until it answers "not implemented" or does not run
    size_t agentDigests_ = 0;
    size_t copiedBack_ = 0;
};

}  // namespace kestrova_wizard
