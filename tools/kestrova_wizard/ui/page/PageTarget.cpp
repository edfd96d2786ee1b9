/*
 * Builds the install page's view of the selected target and the helpers that depend on its kind.
 * Every function branches on targetIsDevice: a device uses the selected mount point, anything else
 * uses the selected drive. CurrentPageTarget copies the path and sizes from whichever storage
 * applies.
 */
#include "tools/kestrova_wizard/ui/page/PageTarget.h"

#include "tools/install_target/DeviceTargets.h"
#include "tools/install_target/RapiPackageTransactionFactory.h"
#include "tools/install_target/SDPackageTransactionFactory.h"
#include "tools/install_target/TargetChoice.h"

namespace kestrova_wizard::ui {

bool PageTarget::HasRoomFor(int64_t required) const {
    // Zero or negative needs no room, so the cast below only ever sees positive values.
    if (required <= 0) return true;
    return kestrova_wizard::HasRoomFor(*this, static_cast<uint64_t>(required));
}

PageTarget CurrentPageTarget() {
    const SelectedTarget selected = GetSelectedTarget();
    PageTarget target;
    target.device = selected.targetIsDevice;
    target.basePath = selected.BasePath();
    // Both kinds share BaseStorage, so one read takes the sizes of whichever storage is active.
    const BaseStorage& storage = selected.targetIsDevice
                                     ? static_cast<const BaseStorage&>(selected.selectedMountPoint)
                                     : static_cast<const BaseStorage&>(selected.selectedDrive);
    target.freeBytes = storage.freeBytes;
    target.totalBytes = storage.totalBytes;
    return target;
}

void RefreshPageTarget() { RefreshSelectedTarget(); }

std::shared_ptr<WizardPackageTransactionFactory> MakeTransactionFactory(
    const Astring& workDir, const SelectedTarget& target) {
    if (target.targetIsDevice) {
        return std::make_shared<RapiPackageTransactionFactory>(workDir, target.selectedMountPoint);
    }
    auto card = std::make_shared<SDPackageTransactionFactory>(workDir, target.selectedDrive);
    // Only the card's factory clears an older layout.
    card->SetClearsOldLayout(true);
    return card;
}

bool SameTarget(const SelectedTarget& a, const SelectedTarget& b) {
    // Different kinds never match, whatever their stored drive or mount point holds.
    if (a.targetIsDevice != b.targetIsDevice) return false;
    return a.targetIsDevice ? a.selectedMountPoint.IsSame(b.selectedMountPoint)
                            : a.selectedDrive.IsSame(b.selectedDrive);
}

void RestoreTarget(const SelectedTarget& target) {
    if (target.targetIsDevice) {
        SelectMountPoint(target.selectedMountPoint);
    } else {
        SelectDrive(target.selectedDrive);
    }
}

}  // namespace kestrova_wizard::ui
