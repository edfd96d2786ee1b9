/*
 * Keeps the wizard's selected target in one process-wide store guarded by a mutex. Every function
 * locks it, and GetSelectedTarget returns a copy. SelectMountPoint and SelectDrive set the kind
 * and the location under one lock, so no reader sees one without the other. The Set functions
 * change one field only.
 */
#include "tools/kestrova_wizard/targets/SelectedTarget.h"

#include <mutex>

#include "tools/kestrova_wizard/targets/SelectedTargetStore.h"

namespace kestrova_wizard {

namespace detail {

// A function-local static is created on first use, and its initialization is thread-safe in C++11
// and later.
SelectedTargetStore& Store() {
    static SelectedTargetStore store;
    return store;
}

}  // namespace detail

Astring SelectedTarget::BasePath() const {
    // A device uses the mount point's path; otherwise the drive's root is used.
    return targetIsDevice ? selectedMountPoint.path : selectedDrive.root;
}

SelectedTarget GetSelectedTarget() {
    auto& store = detail::Store();
    std::lock_guard guard(store.lock);
    return store.target;
}

void SetTargetIsDevice(bool targetIsDevice) {
    auto& store = detail::Store();
    std::lock_guard guard(store.lock);
    store.target.targetIsDevice = targetIsDevice;
}

void SetSelectedMountPoint(const MountPoint& volume) {
    auto& store = detail::Store();
    std::lock_guard guard(store.lock);
    store.target.selectedMountPoint = volume;
}

void SelectMountPoint(const MountPoint& volume) {
    auto& store = detail::Store();
    std::lock_guard guard(store.lock);
    store.target.targetIsDevice = true;
    store.target.selectedMountPoint = volume;
}

void SetSelectedDrive(const LogicalDrive& drive) {
    auto& store = detail::Store();
    std::lock_guard guard(store.lock);
    store.target.selectedDrive = drive;
}

void SelectDrive(const LogicalDrive& drive) {
    auto& store = detail::Store();
    std::lock_guard guard(store.lock);
    store.target.targetIsDevice = false;
    store.target.selectedDrive = drive;
}

}  // namespace kestrova_wizard
