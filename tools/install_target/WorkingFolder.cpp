#include "tools/install_target/WorkingFolder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/debug/Log.h"
#include "quorvalib/platform/ProgramFile.h"
#include "tools/kestrova_wizard/app/DataFolder.h"
#include "tools/kestrova_wizard/app/UserSettings.h"
#include "tools/install_target/TargetPaths.h"

TOV_DEFINE_LOG_CHANNEL(WorkingFolder);

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;

Astring HomeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? Astring(home) : Astring("/tmp");
}

// An absolute XDG folder from the environment, else the default below the home folder.
Astring XdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && *value == '/') return Astring(value);
    return HomeFolder() + "/" + fallback;
}

bool MakeFolder(const Astring& folder) {
    std::error_code ec;
    fs::create_directories(folder.str(), ec);
    return fs::is_directory(folder.str(), ec);
}

}  // namespace

WorkingFolderSources DefaultWorkingFolderSources() {
    return {Astring(wizard::UserSettingsPath()), Astring(quorvalib::platform::ProgramDirectory()),
            XdgFolder("XDG_CACHE_HOME", ".cache")};
}

Astring FindWorkingFolder(const WorkingFolderSources& sources) {
    // A missing settings file is the usual case and no error.
    const Astring tempDir(wizard::UserSettings(sources.userSettingsFile.str()).TempDir());
    std::error_code ec;
    if (!tempDir.empty() && fs::is_directory(tempDir.str(), ec)) return EndWithSeparator(tempDir);
    // An installed program ("<prefix>/bin" beside "<prefix>/share/tovwizard") never writes
    // beside itself, also when the user may (root and /usr/bin).
    const bool installed =
        !sources.programFolder.empty() &&
        wizard::DataFolderFor(sources.programFolder.str()) != sources.programFolder.str();
    if (!sources.programFolder.empty() && !installed &&
        access(sources.programFolder.c_str(), W_OK) == 0) {
        const Astring folder = EndWithSeparator(sources.programFolder) + "inst_data/";
        if (MakeFolder(folder)) return folder;
    }
    const Astring folder = EndWithSeparator(sources.cacheHome) + "tovwizard/inst_data/";
    if (!MakeFolder(folder)) {
        TOV_LOG_ERROR(WorkingFolder, "Cannot create the working folder '%s'.", folder);
    }
    return folder;
}

Astring WorkingFolder() {
    static const Astring folder = FindWorkingFolder(DefaultWorkingFolderSources());
    return folder;
}

}  // namespace kestrova_wizard
