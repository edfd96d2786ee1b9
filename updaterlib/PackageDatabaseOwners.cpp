// Who owns a file on the target: one installed package per place.

#include "quorvalib/sqlite/Command.h"
#include "updaterlib/CataloguePath.h"
#include "updaterlib/PackageDatabase.h"

namespace updaterlib {
// Puts into owner the name and version, joined by a space, of the first installed package (status
// 4) other than name whose file sits at the same comparable place as targetDir plus filePath.
// Packages whose ids are in leaving are skipped. When none matches, owner stays empty and the
// result is still kOk.
int PackageDatabase::FindOtherOwner(const std::string& name, const std::string& targetDir,
                                    const std::string& filePath, std::string& owner,
                                    const std::set<int32_t>& leaving) {
    owner.clear();
    std::lock_guard guard(lock_);
    if (!IsOpen()) return kNotOpen;
    const std::string place = ComparableCataloguePlace(targetDir, filePath);
    const size_t slash = place.rfind('/');
    // The place is cut at its last '/', so a place like maps/shared.map gives the name shared.map;
    // a place with no slash is the name itself.
    const std::string fileName = slash == std::string::npos ? place : place.substr(slash + 1);
    // The file name narrows the rows in SQL (ASCII lower case, as FAT compares); the folders
    // are compared here.
    quorvalib::sqlite::Command select(*this);
    // The leading '%' makes this a suffix match on the trimmed, lower-cased stored path, so
    // shared.map in folder other is also a candidate; each row is checked in full below.
    if (!select.Create("SELECT p.id, p.name, p.version, f.target_dir, f.file_path "
                       "FROM tov_package_files f JOIN tov_packages p ON p.id = f.pkgid "
                       "WHERE p.status = 4 AND p.name <> :name AND "
                       "lower(rtrim(f.file_path, '. ')) LIKE '%' || :file ESCAPE '\\'") ||
        !select.Bind(name, ":name")) {
        return kQueryFailed;
    }
    std::string escaped;
    // Backslash-escapes the LIKE metacharacters, so a_%.map becomes a\_\%.map and matches only
    // itself; unescaped, '_' would let aX%.map match a_%.map.
    for (const char c : fileName) {
        if (c == '%' || c == '_' || c == '\\') escaped += '\\';
        escaped += c;
    }
    if (!select.Bind(escaped, ":file")) return kQueryFailed;
    while (select.GetRow()) {
        if (leaving.count(select.GetInt("id")) > 0) continue;
        const char* dir = select.GetText("target_dir");
        const char* path = select.GetText("file_path");
        // A null column counts as an empty string, and only an exact match of the whole comparable
        // place counts.
        if (ComparableCataloguePlace(dir ? dir : "", path ? path : "") != place) continue;
        const char* ownerName = select.GetText("name");
        const char* ownerVersion = select.GetText("version");
        owner = std::string(ownerName ? ownerName : "") + " " + (ownerVersion ? ownerVersion : "");
        return kOk;
    }
    // Finding no owner is not an error.
    return kOk;
}

}  // namespace updaterlib
