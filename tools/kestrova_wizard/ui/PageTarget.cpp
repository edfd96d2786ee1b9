/*
 * Builds the install page's view of the selected target from the shared selection, makes the
 * card's transaction factory, and compares or restores selections for the storage chooser.
 */
#include "tools/kestrova_wizard/ui/PageTarget.h"

#include "tools/kestrova_wizard/targets/RemovableDrives.h"
#include "tools/kestrova_wizard/targets/SDPackageTransactionFactory.h"
#include "tools/kestrova_wizard/targets/TargetChoice.h"

namespace kestrova_wizard::ui {

bool PageTarget::HasRoomFor(int64_t required) const {
    // A zero or negative requirement, where more is released than marked, always fits.
    if (required <= 0) return true;
    // The qualified name calls the free function, not this member.
    return kestrova_wizard::HasRoomFor(*this, static_cast<uint64_t>(required));
}

PageTarget CurrentPageTarget() {
    const SelectedTarget selected = GetSelectedTarget();
    PageTarget target;
    target.device = selected.targetIsDevice;
    target.basePath = selected.BasePath();
    // The space figures always come from the selected drive, even when the target is a device.
    target.freeBytes = selected.selectedDrive.freeBytes;
    target.totalBytes = selected.selectedDrive.totalBytes;
    return target;
}

void RefreshPageTarget() {
    const SelectedTarget selected = GetSelectedTarget();
    LogicalDrive drive;
    // The removable drives are read again; when the selected root is no longer found, the
    // selection stays unchanged.
    if (FindDrive(ListRemovableDrives(), selected.selectedDrive.root, drive)) {
        SetSelectedDrive(drive);
    }
}

std::shared_ptr<WizardPackageTransactionFactory> MakeTransactionFactory(const Astring& workDir) {
    // Always an SD factory, whatever kind of target is selected.
    return std::make_shared<SDPackageTransactionFactory>(workDir);
}

bool SameTarget(const SelectedTarget& a, const SelectedTarget& b) {
    if (a.targetIsDevice != b.targetIsDevice) return false;
    // Besides the kind, only the drive is compared; the mount point is ignored.
    return a.selectedDrive.IsSame(b.selectedDrive);
}

// Always selects the drive, which also sets the target back to a non-device.
void RestoreTarget(const SelectedTarget& target) { SelectDrive(target.selectedDrive); }

}  // namespace kestrova_wizard::ui
