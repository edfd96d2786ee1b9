#pragma once

#include <memory>

#include "tools/device_link/MountPoint.h"
#include "tools/install_target/WizardPackageTransactionFactory.h"

class RapiConnector;

namespace kestrova_wizard {

class DeviceTarget;

// Installs onto the volume of the connected device the user chose. PrepareTarget connects (asking
// the user while the device does not answer); the connection is shared with every file task
// made afterwards and lives as long as the factory or one of them.
class RapiPackageTransactionFactory : public WizardPackageTransactionFactory {
public:
    // The installation folder on `volume` is taken once, here.
    RapiPackageTransactionFactory(
        Astring workDir, const MountPoint& volume,
        uint32_t retryBaseDelayMs = updaterlib::PackageTransaction::kRetryBaseDelayMs);
    ~RapiPackageTransactionFactory() override;

    // A new connection; true when it is connected and the Remote API is there.
    bool PrepareTarget() override;
    // The device's "packages" into the working folder (an old working copy deleted first).
    bool CopyDBtoTmp() override;
    // "package.dat" (when beside the program; its result ignored), then the working copy.
    bool CopyDBBack() override;
    updaterlib::OutcomeTarget Target() const override {
        return updaterlib::OutcomeTarget::kDevice;
    }

    const Astring& InstallDirectory() const { return installDir_; }
    std::shared_ptr<RapiConnector> Connector() const { return connector_; }
    // The installation folder on the device, over the current connection.
    std::shared_ptr<InstallTarget> LandingTarget() override;

    // With CeMoveFile: the device's files into agreement with the working copy (which is then
    // the device's database), as TargetRecovery.h says. True without CeMoveFile.
    bool Recover();

protected:
    bool _LandsAtomically() const override;
    std::unique_ptr<updaterlib::PackageFileTask> _CreatePackageFileTask(
        updaterlib::PackageTask& task, const updaterlib::PackageFile& file) override;

private:
    Astring TargetDatabase() const;

    const Astring installDir_;
    std::shared_ptr<RapiConnector> connector_;  // empty until PrepareTarget
    std::shared_ptr<DeviceTarget> device_;        // over connector_
};

}  // namespace kestrova_wizard
