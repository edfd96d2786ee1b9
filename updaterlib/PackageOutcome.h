#pragma once

#include <string>
#include <vector>

#include "updaterlib/TaskError.h"

namespace updaterlib {

// What an installation or removal did to one package of the target, for the result a user
// reads: the wizard's result dialogs and tovctl's last lines.
struct PackageOutcome {
    enum class Kind {
        kInstalled,  // newly installed
        kUpdated,    // replaced oldVersion
        kRemoved,    // removed oldVersion
        kFailed,     // did not reach the target; see error, reason and oldKept
        kPrepared,   // a preparation that succeeded: downloaded and checked, not on the target
    };

    Kind kind = Kind::kFailed;
    std::string name;         // the package's name
    std::string title;        // its display name, UTF-8
    std::string version;      // the version it was to reach (empty for a removal)
    std::string oldVersion;   // the version installed before, empty when none
    TaskError error;          // kFailed: what ended it
    std::string reason;       // kFailed: the reason in words, translated, UTF-8
    bool oldKept = false;     // kFailed: oldVersion is still installed, whole
};

using PackageOutcomes = std::vector<PackageOutcome>;

// Where a transaction's packages land, for the words of its outcomes.
enum class OutcomeTarget {
    kFolder,  // a folder of this computer (the data folder, or the working folder's downloads)
    kCard,    // a removable drive
    kDevice,  // a volume of the connected device
};

}  // namespace updaterlib
