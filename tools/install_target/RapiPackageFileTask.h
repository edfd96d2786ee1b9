#pragma once

#include <memory>

#include "tools/install_target/WizardPackageFileTask.h"

class RapiConnector;

namespace kestrova_wizard {

class DeviceTarget;

// A file on a volume of the connected device: copied in and deleted through the factory's
// connection, which every task of the transaction shares.
class RapiPackageFileTask : public WizardPackageFileTask {
public:
    RapiPackageFileTask(updaterlib::PackageTask& task, updaterlib::PackageFile file,
                        Astring workDir, std::shared_ptr<DeviceTarget> device,
                        std::shared_ptr<RapiConnector> connector, Astring installDir,
                        bool atomic = true);
    ~RapiPackageFileTask() override;

    // With CeMoveFile in the library (and `atomic`: the device's database was read):
    // staged, committed and moved into place like a card's files (through the DeviceTarget).
    // Otherwise the direct copy of old.
    bool LandsAtomically() const override;

protected:
    updaterlib::TaskError CopyToTarget() override;
    // A file that is already gone from the device counts as removed.
    updaterlib::TaskError DeleteFromTarget(const JobContext& context) override;

private:
    // The device's last error of the calling thread, or EIO without a connection.
    uint32_t DeviceError() const;

    const Astring installDir_;
    const std::shared_ptr<RapiConnector> connector_;
    const bool atomic_;
};

}  // namespace kestrova_wizard
