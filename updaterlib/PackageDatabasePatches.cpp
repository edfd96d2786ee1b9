// The patches recorded for package files by the catalogue merge.

#include "quorvalib/sqlite/Command.h"
#include "updaterlib/CataloguePath.h"
#include "updaterlib/Md5Text.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/PackageDbLog.h"

namespace updaterlib {

// Fills patches with the well-formed patches of file fileId, smallest first. A database with no
// patches table gives no patches and kOk.
int PackageDatabase::GetFilePatches(int32_t fileId, std::vector<PackageFilePatch>& patches) {
    std::lock_guard guard(lock_);
    patches.clear();
    if (!IsOpen()) {
        return kNotOpen;
    }
    if (!TableExists("tov_package_file_patches")) {
        return kOk;
    }
    quorvalib::sqlite::Command select(*this);
    if (!select.Create("SELECT source_md5, url, size, md5 FROM tov_package_file_patches WHERE "
                       "fileid=:fileid ORDER BY size") ||
        !select.Bind(fileId, ":fileid")) {
        return kQueryFailed;
    }
    // Clears the error state so that _LastError after the loop reflects only the reading of these
    // rows, since GetRow returns false both at the end and on an error.
    _ClearError();
    while (select.GetRow()) {
        PackageFilePatch patch;
        patch.url = select.GetText(1);
        patch.size = static_cast<uint64_t>(select.GetInt64(2));
        // A row whose digests are not valid text or not 16 bytes is dropped, and the call still
        // succeeds.
        if (Md5TextToBytes(select.GetText(0), patch.source_md5) &&
            Md5TextToBytes(select.GetText(3), patch.md5) && patch.source_md5.size() == 16 &&
            patch.md5.size() == 16) {
            patches.push_back(std::move(patch));
        }
    }
    return _LastError() ? kQueryFailed : kOk;
}

// Gives the digest recorded for the file at the same comparable place in an installed (status 4)
// version of package name, other than the one with id exceptPackage, whose file mode is 5. md5 is
// empty when no file matches.
int PackageDatabase::GetInstalledFileMd5(const std::string& name, int32_t exceptPackage,
                                         const std::string& targetDir,
                                         const std::string& filePath, std::vector<uint8_t>& md5) {
    std::lock_guard guard(lock_);
    md5.clear();
    if (!IsOpen()) return kNotOpen;
    quorvalib::sqlite::Command select(*this);
    if (!select.Create("SELECT f.md5, f.target_dir, f.file_path FROM tov_package_files f "
                       "JOIN tov_packages p ON p.id = f.pkgid "
                       "WHERE p.status = 4 AND p.name = :name AND p.id <> :id AND f.mode = 5") ||
        !select.Bind(name, ":name") || !select.Bind(exceptPackage, ":id")) {
        return kQueryFailed;
    }
    _ClearError();
    // As in FindOtherOwner, the place is compared in C++ through ComparableCataloguePlace rather
    // than in SQL.
    const std::string place = ComparableCataloguePlace(targetDir, filePath);
    while (select.GetRow()) {
        const char* dir = select.GetText(1);
        const char* path = select.GetText(2);
        if (ComparableCataloguePlace(dir ? dir : "", path ? path : "") != place) continue;
        const char* text = select.GetText(0);
        // The first matching row wins; a null, unparsable or wrong-length digest leaves md5 empty,
        // and the result is still kOk.
        if (!text || !Md5TextToBytes(text, md5) || md5.size() != 16) md5.clear();
        return kOk;
    }
    return _LastError() ? kQueryFailed : kOk;
}

}  // namespace updaterlib
