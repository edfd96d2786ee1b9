/*
 * Connects the wizard's target choice to the device. It connects with a retry prompt, lists
 * volumes through the agent, picks a default volume by free bytes, and refreshes the stored
 * selection's figures. It also clears the settings file's attributes and checks whether a package
 * database exists. Each function opens its own connection, or its own AgentClient, rather than
 * sharing one.
 */
#include "tools/install_target/DeviceTargets.h"

#include <algorithm>
#include <mutex>

#include "tools/device_link/AgentClient.h"
#include "tools/device_link/RapiConnector.h"
#include "tools/device_link/RemoteApi.h"
#include "tools/install_target/ConnectQuestion.h"
#include "tools/install_target/InstallFolders.h"
#include "tools/install_target/RemovableDrives.h"
#include "tools/install_target/SelectedTargetStore.h"
#include "tools/install_target/TargetChoice.h"
#include "tools/install_target/TargetPaths.h"

namespace kestrova_wizard {

namespace {

// The Windows value for a file with no other attributes set.
constexpr uint32_t kAttributeNormal = 0x80;

// The device's own separators.
std::u16string DevicePath(Astring path) {
    // Example: "\Storage Card/x.db" becomes "\Storage Card\x.db".
    std::u16string wide = path.WideString();
    std::replace(wide.begin(), wide.end(), u'/', u'\\');
    return wide;
}

}  // namespace

// Without a registered question there is exactly one attempt. The result is read from IsConnected
// rather than from the last Connect call.
bool ConnectWithPrompt(RapiConnector& connector) {
    const std::shared_ptr<ConnectQuestion> question = GetConnectQuestion();
    if (question) question->BeginWait();
    while (!connector.Connect()) {
        if (!question || !question->TryAgain()) break;
    }
    if (question) question->EndWait();
    return connector.IsConnected();
}

// Returns true whenever a connection was made, even if the agent could not be deployed or did not
// answer; then the list stays empty.
bool ListDeviceMountPoints(std::vector<MountPoint>& mountPoints) {
    mountPoints.clear();
    AgentClient client;
    if (!ConnectWithPrompt(*client.connector)) return false;
    client.agentInstalled = DeployAgent(*client.connector);
    std::vector<MountPoint> queried;
    // A partial list is never exposed, because only a kAnswered result replaces the output.
    if (QueryMountPoints(client, queried) == AgentClient::kAnswered) mountPoints = std::move(queried);
    return true;
}

std::optional<size_t> ChooseDefaultTarget(const std::vector<MountPoint>& volumes,
                                          uint64_t required) {
    std::vector<uint64_t> freeBytes;
    freeBytes.reserve(volumes.size());
    // Free bytes are kept in volume order, so the returned index refers straight to `volumes`.
    for (const MountPoint& volume : volumes) freeBytes.push_back(volume.freeBytes);
    return ChooseDefaultIndex(freeBytes, true, required);
}

// The device is queried outside the lock. Figures are written only if the stored selection still
// names the same drive or volume, so a selection changed meanwhile keeps its own figures.
void RefreshSelectedTarget() {
    const SelectedTarget target = GetSelectedTarget();
    auto& store = detail::Store();
    if (!target.targetIsDevice) {
        for (const LogicalDrive& drive : ListRemovableDrives()) {
            // The whole root: two cards never share a first character's fate.
            if (drive.root != target.selectedDrive.root) continue;
            std::lock_guard guard(store.lock);
            if (store.target.selectedDrive.root == drive.root) {
                store.target.selectedDrive.totalBytes = drive.totalBytes;
                store.target.selectedDrive.freeBytes = drive.freeBytes;
            }
            return;
        }
        return;
    }
    AgentClient client;
    if (!ConnectWithPrompt(*client.connector)) return;
    client.agentInstalled = DeployAgent(*client.connector);
    std::vector<MountPoint> volumes;
    if (QueryMountPoints(client, volumes) != AgentClient::kAnswered) return;
    for (const MountPoint& volume : volumes) {
        if (volume.path != target.selectedMountPoint.path) continue;
        std::lock_guard guard(store.lock);
        if (store.target.selectedMountPoint.path == volume.path) {
            store.target.selectedMountPoint.type = volume.type;
            store.target.selectedMountPoint.totalBytes = volume.totalBytes;
            store.target.selectedMountPoint.freeBytes = volume.freeBytes;
        }
        return;
    }
}

// Tries to connect once, without the retry prompt, and does nothing when that fails. The result of
// setting the attributes is ignored.
void UnlockSettingsFile(const SelectedTarget& target) {
    if (!target.targetIsDevice) return;
    RapiConnector connector;
    if (!connector.Connect()) return;
    const std::u16string path = DevicePath(InstallDirOf(target) + kSettingsFileName);
    connector.Api().CeSetFileAttributes(path.c_str(), kAttributeNormal);
}

PackageDatabasePresence DevicePackageDatabasePresence(const Astring& devicePath) {
    RapiConnector connector;
    // kNoConnection keeps "could not ask" apart from "absent".
    if (!ConnectWithPrompt(connector)) return PackageDatabasePresence::kNoConnection;
    return connector.FileExists(DevicePath(devicePath)) ? PackageDatabasePresence::kPresent
                                                        : PackageDatabasePresence::kAbsent;
}

}  // namespace kestrova_wizard
