#pragma once

// Where the wizard's read-only files are: the translations ("locales/") and the device
// programs it deploys. A program run from its build folder has them beside itself; an
// installed one ("<prefix>/bin/tovwizard") in "<prefix>/share/tovwizard".

#include <string>

namespace wizard {

inline constexpr char kInstalledDataSubfolder[] = "share/tovwizard";

// The folder of the given program folder that holds "locales/": the program folder itself, else
// its "../share/tovwizard"; the program folder when neither has it. No trailing "/".
std::string DataFolderFor(const std::string& programFolder);

// DataFolderFor the running program's folder.
std::string DataFolder();

}  // namespace wizard
