/*
 * Keeps the name of the last target in "last-target" inside the working folder and reads it back.
 * TargetName derives that name from the target's base path.
 */
#include "tools/kestrova_wizard/app/LastTarget.h"

#include <filesystem>
#include <fstream>

namespace wizard {

std::string TargetName(const std::string& basePath) {
    std::string path = basePath;
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    const size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

bool RecordLastTarget(const std::string& workingFolder, const std::string& name) {
    const std::filesystem::path file = std::filesystem::path(workingFolder) / kLastTargetFile;
    std::ofstream out(file, std::ios::trunc);
    out << name << '\n';
    // The stream state reports a failure to open or to write; trunc replaces any name written
    // earlier.
    return static_cast<bool>(out);
}

std::string LastTargetName(const std::string& workingFolder) {
    std::ifstream in(std::filesystem::path(workingFolder) / kLastTargetFile);
    std::string name;
    // A missing file leaves the stream failed and the name empty.
    std::getline(in, name);
    return name;
}

}  // namespace wizard
