#pragma once

// How one package lands on a target as one step, for every target alike:
//   1. the replaced versions' files the new one lacks are set aside ("...tov-old~");
//   2. the change is recorded in the working copy of the database, which is written to the
//      target through a temporary name: the commit point;
//   3. the staged files are renamed over their final names and what was set aside is
//      deleted; the downloaded copies leave the working folder.
// A failure before the commit point puts back what step 1 set aside; after it, the recovery
// (TargetRecovery.h) finishes the step by what the target's database says.

#include "quorvalib/files/Astring.h"
#include "updaterlib/PackageCommitter.h"
#include "updaterlib/PackageFileTask.h"
#include "updaterlib/TaskError.h"

namespace updaterlib {
class PackageDatabase;
}

namespace kestrova_wizard {

class InstallTarget;

// `workDir`: the working folder, with the database's working copy and the downloads.
updaterlib::TaskError CommitPackage(InstallTarget& target,
                                    const updaterlib::CommitPlan& plan,
                                    updaterlib::PackageDatabase& database, const Astring& workDir);

// target_dir and file_path joined with "/" (no leading separator).
std::string RelativePathOf(const updaterlib::PackageFile& file);

}  // namespace kestrova_wizard
