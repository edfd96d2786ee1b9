#pragma once

#include <memory>
#include <string>

#include "quorvalib/files/Astring.h"
#include "tools/install_target/TargetRecovery.h"

class RapiConnector;

namespace kestrova_wizard {

// The installation folder of a device volume, through the Remote API, for the landing of
// packages and the recovery. Needs a library with CeMoveFile: a device's rename never replaces
// a file, so replacing is "delete the old file, then move the complete new one into place".
class DeviceFiles : public TargetFiles {
public:
    // `installDir`: the device path of the installation folder ("\Storage Card\...").
    DeviceFiles(std::shared_ptr<RapiConnector> connector, Astring installDir);

    void VisitFiles(const std::function<void(const std::string&, const std::string&)>& visit)
        override;
    bool RenameReplacing(const std::string& from, const std::string& to) override;
    bool RemoveFile(const std::string& relative) override;
    bool FileExists(const std::string& relative) override;
    bool MoveAside(const std::string& from, const std::string& to) override;
    bool WriteWholeFile(const std::string& source, const std::string& relative) override;

    // The device path of a relative path ("/" become "\").
    std::u16string DevicePath(const std::string& relative) const;

private:
    void Visit(const std::string& relative, int depth,
               const std::function<void(const std::string&, const std::string&)>& visit);

    const std::shared_ptr<RapiConnector> connector_;
    const std::string installDir_;  // ends with a separator
};

}  // namespace kestrova_wizard
