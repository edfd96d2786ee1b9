#pragma once

// The wizard's local working folder: downloads and the working copy of the target's package
// database live there.

#include "quorvalib/files/Astring.h"

namespace kestrova_wizard {

// Where the working folder is looked for.
struct WorkingFolderSources {
    Astring userSettingsFile;  // the per-user settings; its top-level "TempDir"
    Astring programFolder;     // the running program's folder
    Astring cacheHome;         // $XDG_CACHE_HOME, default ~/.cache
};

// The per-user settings file, the program's folder and the user's cache folder.
WorkingFolderSources DefaultWorkingFolderSources();

// "TempDir" when it names an existing folder; else "inst_data/" in the program's folder when
// that folder is writable (a program installed in a system folder is not); else
// "<cache home>/tovwizard/inst_data/". Created with its parents; ends in "/".
Astring FindWorkingFolder(const WorkingFolderSources& sources);
// FindWorkingFolder of the defaults, fixed by the first call for the life of the process.
Astring WorkingFolder();

}  // namespace kestrova_wizard
