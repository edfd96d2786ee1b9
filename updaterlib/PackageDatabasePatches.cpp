// The patches recorded for package files by the catalogue merge.

#include "quorvalib/sqlite/Command.h"
#include "updaterlib/Md5Text.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/PackageDbLog.h"

namespace updaterlib {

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
    _ClearError();
    while (select.GetRow()) {
        PackageFilePatch patch;
        patch.url = select.GetText(1);
        patch.size = static_cast<uint64_t>(select.GetInt64(2));
        if (Md5TextToBytes(select.GetText(0), patch.source_md5) &&
            Md5TextToBytes(select.GetText(3), patch.md5) && patch.source_md5.size() == 16 &&
            patch.md5.size() == 16) {
            patches.push_back(std::move(patch));
        }
    }
    return _LastError() ? kQueryFailed : kOk;
}

}  // namespace updaterlib
