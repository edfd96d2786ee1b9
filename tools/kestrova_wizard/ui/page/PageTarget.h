#pragma once

// The selected target as the install page sees it: a drive or a device volume, with its path
// and space, and the transaction factory of its kind.

#include <cstdint>
#include <memory>

#include "quorvalib/files/Astring.h"
#include "tools/install_target/SelectedTarget.h"

namespace kestrova_wizard {
class WizardPackageTransactionFactory;
}

namespace kestrova_wizard::ui {

struct PageTarget {
    bool device = false;
    Astring basePath;  // the volume's path or the drive's root
    uint64_t freeBytes = 0;
    uint64_t totalBytes = 0;

    // A negative requirement frees space and always fits.
    bool HasRoomFor(int64_t required) const;
};

PageTarget CurrentPageTarget();
// Reads the selected target's sizes again; a target that is gone keeps its last ones.
void RefreshPageTarget();

// The factory for the chosen target, on the working folder.
std::shared_ptr<WizardPackageTransactionFactory> MakeTransactionFactory(
    const Astring& workDir, const SelectedTarget& target);

// The same kind and the same drive or volume.
bool SameTarget(const SelectedTarget& a, const SelectedTarget& b);
// Makes `target` the selected target again.
void RestoreTarget(const SelectedTarget& target);

}  // namespace kestrova_wizard::ui
