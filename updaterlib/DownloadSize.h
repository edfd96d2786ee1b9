#pragma once

// What installing a package downloads, given the versions installed: a file whose installed
// version a listed patch applies to costs the patch (ChoosePatch), any other file its whole.
//
//   std::map<int32_t, DownloadSize> sizes;
//   ReadDownloadSizes(database, sizes);
//   if (sizes[id].Patched()) show(sizes[id].bytes, "to download");
//
// The catalogue gives a package's size, not its files' sizes. A package whose files all have
// a patch downloads exactly their sum; one where only some have, at most the package's size
// less the patches (a patch is listed only when smaller than half its file), never less than
// the patches.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace updaterlib {

class PackageDatabase;

struct DownloadSize {
    int64_t whole = 0;  // the package's size: its files as they land
    int64_t bytes = 0;  // what the network carries for it

    bool Patched() const { return bytes < whole; }
};

// The download of a package of `whole` bytes and `files` files, `patches` of which (their
// sizes given) are patched from the installed version.
DownloadSize DownloadOf(int64_t whole, size_t files, const std::vector<uint64_t>& patches);

// Every package version of the database by id. An installed version counts whole; a version
// of a name with an installed version counts the patches from its files' recorded digests
// (the same target folder and file path). False on a database failure.
bool ReadDownloadSizes(PackageDatabase& database, std::map<int32_t, DownloadSize>& sizes);

// The saving as the user reads it (translated), empty when nothing is saved: "63 MB to
// download (1.4 GB map)" for a map (`type` kTypeMap), "... (1.4 GB in all)" for others.
std::string DownloadText(const DownloadSize& size, int32_t type);

}  // namespace updaterlib
