#pragma once

// The programs tov-device starts: only files whose bytes have a SHA-256 digest on this list.
// By default the list holds the agent built with the server (the one program the wizard starts
// remotely); --allow-program adds digest lists. The launcher is not on it: it starts whatever
// the card holds under the application's name, so allowing it would allow anything.

#include <array>
#include <filesystem>
#include <istream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "device/CeTypes.h"
#include "quorvalib/files/UniqueFd.h"

namespace rapi {

class ProgramAllowList {
public:
    using Digest = std::array<unsigned char, 32>;

    // The agent of this build.
    static ProgramAllowList BuiltPrograms();

    void Add(const Digest& digest) { digests_.insert(digest); }
    bool Contains(const Digest& digest) const { return digests_.count(digest) != 0; }
    size_t Size() const { return digests_.size(); }

    // A digest list as sha256sum writes it: per line 64 hex digits, then anything (the file
    // name); empty lines and lines starting with "#" are skipped. False, with `error` set and
    // nothing added, for a file that cannot be read or a line that holds no digest.
    bool AddFile(const std::filesystem::path& file, std::string& error);
    // As AddFile, and the file is read again at every check, so that a changed list counts
    // without a restart (a list that then cannot be read allows nothing, logged). It is also
    // kept open: when its name can no longer be read (the server now serves as an account
    // that may not), it is read through the descriptor opened here.
    bool AddListFile(const std::filesystem::path& file, std::string& error);

    // SHA-256 of the whole file behind the descriptor (read with pread: its offset is kept).
    static bool DigestOf(int fd, Digest& digest);
    static bool ParseDigest(std::string_view hex, Digest& digest);

    // The check of device::SetProgramCheck, on the sealed copy that will run: ERROR_SUCCESS
    // for an allowed program, else ERROR_ACCESS_DENIED (logged on channel ProgramAllowList).
    device::DWORD Check(int fd, const std::filesystem::path& host) const;

private:
    struct ListFile {
        std::filesystem::path path;
        quorvalib::files::UniqueFd opened;
    };

    static bool _Parse(std::istream& in, const std::filesystem::path& file,
                       std::vector<Digest>& found, std::string& error);
    static bool _ListAllows(const ListFile& list, const Digest& digest);
    bool _Allowed(const Digest& digest) const;

    std::set<Digest> digests_;
    std::vector<ListFile> lists_;
};

}  // namespace rapi
