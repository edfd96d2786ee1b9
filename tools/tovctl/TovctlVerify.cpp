// tovctl verify [--repair]: the check of what is on the target, and the reinstallation of the
// damaged packages through the normal install path.

#include <poll.h>

#include <memory>

#include "tools/device_link/AgentClient.h"
#include "tools/install_target/CardTarget.h"
#include "tools/install_target/DeviceTarget.h"
#include "tools/install_target/RapiPackageTransactionFactory.h"
#include "tools/tovctl/PackageSelection.h"
#include "tools/tovctl/ProgressDisplay.h"
#include "tools/install_target/TargetPaths.h"
#include "tools/tovctl/StopSignal.h"
#include "tools/tovctl/Tovctl.h"
#include "tools/tovctl/VerifyCommand.h"
#include "updaterlib/Package.h"
#include "updaterlib/UpdaterService.h"

namespace tovctl {

// The first stop that is seen latches in cancelRequested_, so later calls return true without
// touching the descriptor. Otherwise the descriptor is polled with a zero timeout, so the call
// never blocks. The flag is set only when the descriptor is readable and Take() returns nonzero.
bool Tovctl::_StopRequested() {
    if (cancelRequested_) return true;
    pollfd signal{stop_.Fd(), POLLIN, 0};
    if (poll(&signal, 1, 0) == 1 && stop_.Take() != 0) cancelRequested_ = true;
    return cancelRequested_;
}

// There are three targets. With no factory_, the data folder is checked as a card. With a factory
// that is not a RapiPackageTransactionFactory, the folder that OnThisMachine derives from
// installDir_ is checked. Only a device factory gets a DeviceTarget, which runs its commands
// through an agent.
std::unique_ptr<kestrova_wizard::InstallTarget> Tovctl::_VerifyTarget() {
    using kestrova_wizard::CardTarget;
    if (!factory_) return std::make_unique<CardTarget>(dataFolder_, false);
    const auto device =
        std::dynamic_pointer_cast<kestrova_wizard::RapiPackageTransactionFactory>(factory_);
    if (!device) {
        const Astring card = kestrova_wizard::OnThisMachine(Astring(installDir_));
        return std::make_unique<CardTarget>(card.str(), false);
    }
    // The agent computes the digests on the device; it runs over the factory's connection.
    auto agent = std::make_shared<AgentClient>();
    agent->connector = device->Connector();
    // agentInstalled ends up false when the factory has no connector or DeployAgent fails. The
    // DeviceTarget and its command callback are still built in that case.
    agent->agentInstalled = agent->connector && DeployAgent(*agent->connector);
    // The callback captures the shared agent by value, so the AgentClient lives as long as the
    // DeviceTarget keeps the callback, beyond this method.
    return std::make_unique<kestrova_wizard::DeviceTarget>(
        device->Connector(), Astring(installDir_), Astring(dataFolder_),
        [agent](const std::string& command, const std::string& argument, std::string& value) {
            return RunCommand(*agent, command, argument, value);
        });
}

int Tovctl::_Verify() {
    const auto database = service_->Database();
    std::vector<InstalledPackage> packages;
    // ReadInstalledPackages is called here without an id list. The same call with the damaged ids
    // rereads only those packages after a repair.
    if (!ReadInstalledPackages(*database, packages)) {
        return _Failed("verify", 8, "the package database cannot be read");
    }
    size_t fileCount = 0;
    // The file count is used only in the banner line below.
    for (const InstalledPackage& package : packages) fileCount += package.files.size();
    // This follows _VerifyTarget only in part. With a factory it shows installDir_, even where the
    // card path is what OnThisMachine derives from it.
    const std::string where = factory_ ? installDir_ : dataFolder_;
    _Print("Verifying %zu files of %zu installed packages in '%s'\n", fileCount, packages.size(),
           where.c_str());
    const std::unique_ptr<kestrova_wizard::InstallTarget> target = _VerifyTarget();
    // The stop check is passed in as a lambda, so Ctrl-C is noticed between the steps of the run.
    // The same VerifyCommand is reused for the check after a repair.
    VerifyCommand verify(*target, *progress_, [this] { return _StopRequested(); });
    const VerifyReport report = verify.Run(packages);
    PrintReport(out_, report, options_.repair);
    // Cancellation is tested before Whole(), so a run cut short is never reported as whole or as
    // damaged.
    if (report.cancelled) return _Failed("verify", 22, "cancelled");
    if (report.Whole()) return kExitOk;
    // Without --repair, damage ends the command here with kExitFailed, after the report has been
    // printed.
    if (!options_.repair) return kExitFailed;

    const std::vector<int32_t> ids = report.DamagedIds();
    std::string names;
    Selection selection;
    for (const PackageFindings& package : report.damaged) {
        // The first name gets no separator. For example, damaged map-cz 1.0 and navigator 1.0 give
        // "map-cz 1.0, navigator 1.0".
        names += (names.empty() ? "" : ", ") + package.name + " " + package.version;
        selection.orders.push_back({package.id, updaterlib::kOperationInstall});
    }
    // The database is changed before _Apply runs. Each failing path after this point has to undo
    // that change, as the branch below does.
    if (!MarkForReinstall(*database, ids)) {
        return _Failed("verify --repair", 8, "the package database cannot be written");
    }
    _Print("Repairing %s\n", names.c_str());
    const int applied = _Apply(selection, "verify --repair");
    if (applied != kExitOk) {
        // The damaged packages stay recorded as installed, also in a data folder, whose
        // database is no working copy.
        MarkInstalledAgain(*database, ids);
        return applied;
    }

    // What landed is read again: a repair is done only when the files are whole.
    std::vector<InstalledPackage> repaired;
    if (!ReadInstalledPackages(*database, repaired, ids)) {
        return _Failed("verify --repair", 8, "the package database cannot be read");
    }
    // The same target is checked again, but only the rereads of the damaged packages.
    const VerifyReport again = verify.Run(repaired);
    if (again.cancelled) return _Failed("verify", 22, "cancelled");
    // The count guards against a repaired package that no longer reads back from the database. In
    // that case the shorter report could be whole while a package is missing.
    if (again.Whole() && again.packages == ids.size()) {
        _Print("Repaired %s: every file is whole.\n", names.c_str());
        return kExitOk;
    }
    PrintReport(out_, again, true);
    std::fprintf(err_, "tovctl: verify --repair: %s still not whole\n", names.c_str());
    return kExitFailed;
}

}  // namespace tovctl
