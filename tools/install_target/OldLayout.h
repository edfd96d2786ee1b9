#pragma once

#include <cstdint>

#include "quorvalib/files/Astring.h"

namespace kestrova_wizard {

class InstallTarget;

// An installation folder laid out by an older version of the application.
struct OldLayout {
    int32_t layout = -1;
    int32_t version = -1;
};

// {3, 1} when the folder holds a directory "defs" (a link of that name is none); {-1, -1}
// otherwise.
OldLayout DetectOldLayout(const Astring& folder);

// Removes what layout version 1 left in the target: its data directories (contents first) and
// the old program file, through the target: a link met there is removed as a link, never
// followed. False for any other version and at the first failure, which leaves the later
// entries untouched.
bool RemoveOldLayout(InstallTarget& target, int32_t version);

}  // namespace kestrova_wizard
