/*
 * Works out where the application's folder sits on a target. For a drive, each candidate subfolder
 * is probed on this machine in array order; a device or an empty base path always gets the
 * default. The InstallDir and PackageDatabasePathOf helpers build paths on top of that choice, and
 * HasPackageDatabase uses that path to look for the database.
 */
#include "tools/install_target/InstallFolders.h"

#include "quorvalib/files/FileSystem.h"
#include "tools/install_target/TargetPaths.h"

namespace kestrova_wizard {

namespace files = quorvalib::files;

Astring InstallSubfolderOf(const SelectedTarget& target) {
    // A device path names nothing on this machine: a device always gets the default.
    if (target.targetIsDevice) return kInstallSubfolders[0];
    const Astring base = EndWithSeparator(target.BasePath());
    // With no base path there is nothing to probe.
    if (base.empty()) return kInstallSubfolders[0];
    // The candidates are probed again on every call, so a folder created or removed later changes
    // the answer (as the test shows). The earliest existing candidate wins.
    for (const char* candidate : kInstallSubfolders) {
        if (files::IsDirectory(OnThisMachine(base + candidate))) return candidate;
    }
    return kInstallSubfolders[0];
}

Astring InstallDirOf(const SelectedTarget& target) {
    return EndWithSeparator(target.BasePath()) + InstallSubfolderOf(target);
}

// Only selectedDrive is set; the rest of the SelectedTarget keeps its defaults.
Astring InstallDirOf(const LogicalDrive& drive) {
    SelectedTarget target;
    target.selectedDrive = drive;
    return InstallDirOf(target);
}

// Marked as a device, so the subfolder is always the default below the volume's base path.
Astring InstallDirOf(const MountPoint& volume) {
    SelectedTarget target;
    target.targetIsDevice = true;
    target.selectedMountPoint = volume;
    return InstallDirOf(target);
}

Astring InstallSubfolder() { return InstallSubfolderOf(GetSelectedTarget()); }

Astring InstallDir() { return InstallDirOf(GetSelectedTarget()); }

// EndWithSeparator leaves a backslash-ended subfolder as it is. For example, "VedUra\VedUra\"
// gives "<base>VedUra\VedUra\packages", with no "/" inserted.
Astring PackageDatabasePathOf(const SelectedTarget& target) {
    return EndWithSeparator(target.BasePath()) + EndWithSeparator(InstallSubfolderOf(target)) +
           kPackageDatabaseName;
}

PackageDatabasePresence HasPackageDatabase() {
    const SelectedTarget target = GetSelectedTarget();
    const Astring path = PackageDatabasePathOf(target);
    // Only the device branch can report kNoConnection; a drive is either kPresent or kAbsent.
    if (target.targetIsDevice) return DevicePackageDatabasePresence(path);
    return files::FileExists(OnThisMachine(path)) ? PackageDatabasePresence::kPresent
                                                  : PackageDatabasePresence::kAbsent;
}

}  // namespace kestrova_wizard
