/*
 * Recognises and removes the folder layout of an older application version. Detection looks only
 * for a real "defs" directory. Removal goes through InstallTarget, so links are handled the
 * target's way, and it stops at the first failure.
 */
#include "tools/install_target/OldLayout.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/debug/Log.h"
#include "tools/install_target/InstallTarget.h"

TOV_DEFINE_LOG_CHANNEL(OldLayout);

namespace kestrova_wizard {
namespace {

// This order is the removal order: on a failure, the folders before it are already gone and the
// ones after it are left untouched.
constexpr const char* kOldDirectories[] = {"fonts", "gps",    "history", "loc",    "maps",
                                           "scripts", "skins", "traces",  "voices", "defs"};
constexpr const char* kOldProgram = "Kestrova.exe";

}  // namespace

OldLayout DetectOldLayout(const Astring& folder) {
    Astring defs = folder;
    defs.AppendPath("defs");
    struct stat info {};
    // lstat does not follow a link, so a link named "defs" does not count.
    if (::lstat(defs.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {3, 1};
    return {};
}

bool RemoveOldLayout(InstallTarget& target, int32_t version) {
    if (version != 1) {
        return false;
    }
    for (const char* name : kOldDirectories) {
        if (!target.RemoveTree(name)) {
            // errno comes from the failed target operation.
            TOV_LOG_ERROR(OldLayout, "Cannot remove the old folder '%s' (%d).", name, errno);
            return false;
        }
    }
    if (!target.RemoveFile(kOldProgram)) {
        TOV_LOG_ERROR(OldLayout, "Cannot delete the old program '%s' (%d).", kOldProgram, errno);
        return false;
    }
    return true;
}

}  // namespace kestrova_wizard
