/*
 * Holds the process-wide selected target in a function-local static store and reads or changes it
 * only under that store's mutex. Readers get a copy. Every setter goes through Update, so
 * SelectMountPoint and SelectDrive change the flag and the choice in one locked step. No reader
 * then sees one choice's flag with another's volume or drive.
 */
#include "tools/install_target/SelectedTarget.h"

#include <mutex>

#include "tools/install_target/SelectedTargetStore.h"

namespace kestrova_wizard {

namespace detail {

SelectedTargetStore& Store() {
    // A function-local static is initialised on its first call, thread-safely since C++11, so the
    // store exists before any lock is taken.
    static SelectedTargetStore store;
    return store;
}

}  // namespace detail

Astring SelectedTarget::BasePath() const {
    // Returns whichever of the two stored choices the flag marks; the other may still hold an
    // earlier choice.
    return targetIsDevice ? selectedMountPoint.path : selectedDrive.root;
}

SelectedTarget GetSelectedTarget() {
    auto& store = detail::Store();
    std::lock_guard guard(store.lock);
    return store.target;
}

namespace {

// Changes the selection under the store's lock.
template <typename Change>
void Update(Change change) {
    auto& store = detail::Store();
    std::lock_guard guard(store.lock);
    change(store.target);
}

}  // namespace

void SetTargetIsDevice(bool targetIsDevice) {
    Update([&](SelectedTarget& target) { target.targetIsDevice = targetIsDevice; });
}

void SetSelectedMountPoint(const MountPoint& volume) {
    Update([&](SelectedTarget& target) { target.selectedMountPoint = volume; });
}

void SelectMountPoint(const MountPoint& volume) {
    Update([&](SelectedTarget& target) {
        target.targetIsDevice = true;
        target.selectedMountPoint = volume;
    });
}

void SetSelectedDrive(const LogicalDrive& drive) {
    Update([&](SelectedTarget& target) { target.selectedDrive = drive; });
}

void SelectDrive(const LogicalDrive& drive) {
    Update([&](SelectedTarget& target) {
        target.targetIsDevice = false;
        target.selectedDrive = drive;
    });
}

}  // namespace kestrova_wizard
