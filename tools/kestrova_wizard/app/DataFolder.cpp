/*
 * Finds the folder holding "locales/". It is the program folder when that folder has one, else
 * "share/tovwizard" beside the program folder's parent, else the program folder again. DataFolder
 * applies this to the running program's folder.
 */
#include "tools/kestrova_wizard/app/DataFolder.h"

#include <filesystem>

#include "quorvalib/platform/ProgramFile.h"

namespace wizard {

std::string DataFolderFor(const std::string& programFolder) {
    namespace fs = std::filesystem;
    // With the error_code overload, is_directory returns false on an inaccessible path instead of
    // throwing.
    std::error_code error;
    if (fs::is_directory(fs::path(programFolder) / "locales", error)) return programFolder;
    const fs::path installed =
        (fs::path(programFolder).parent_path() / kInstalledDataSubfolder).lexically_normal();
    if (fs::is_directory(installed / "locales", error)) return installed.string();
    return programFolder;
}

std::string DataFolder() { return DataFolderFor(quorvalib::platform::ProgramDirectory()); }

}  // namespace wizard
