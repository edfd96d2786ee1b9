#include "tools/kestrova_wizard/targets/InstallFolders.h"

namespace kestrova_wizard {

// No device access is built in yet: a device never answers.
PackageDatabasePresence DevicePackageDatabasePresence(const Astring&) {
    return PackageDatabasePresence::kNoConnection;
}

}  // namespace kestrova_wizard
