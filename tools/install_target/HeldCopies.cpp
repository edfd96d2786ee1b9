#include "tools/install_target/HeldCopies.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <random>
#include <system_error>

#include "common/debug/Log.h"
#include "quorvalib/files/Md5.h"
#include "quorvalib/files/UniqueFd.h"
#include "tools/install_target/TargetTempNames.h"

TOV_DEFINE_LOG_CHANNEL(HeldCopies);

namespace kestrova_wizard {
namespace {

namespace fs = std::filesystem;
constexpr char kCompleteMark[] = "complete~";

bool IsCardId(const std::string& id) {
    if (id.size() != 32) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Bytes written to a held copy between two starts of its writeback.
constexpr uint64_t kWritebackStep = 8 << 20;

// Flushes a folder's entries; false with errno.
bool SyncFolder(const fs::path& folder) {
    const quorvalib::files::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && ::fsync(fd.Get()) == 0;
}

// Flushes the entries of a held package's folders: its own, those below it, and the two above
// it ("held/<card id>/"), which may be new as well.
bool SyncFolders(const fs::path& package) {
    bool synced = SyncFolder(package) && SyncFolder(package.parent_path()) &&
                  SyncFolder(package.parent_path().parent_path());
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(package, ec)) {
        if (entry.is_directory(ec) && !SyncFolder(entry.path())) synced = false;
    }
    return synced && !ec;
}

// Writes `bytes` to a new local file and flushes it; false with errno.
bool WriteLocal(const std::string& path, const std::string& bytes) {
    quorvalib::files::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return false;
    const bool written = ::write(fd.Get(), bytes.data(), bytes.size()) ==
                             static_cast<ssize_t>(bytes.size()) &&
                         ::fsync(fd.Get()) == 0;
    const int error = errno;
    fd.Reset();
    errno = error;
    return written;
}

}  // namespace

HeldCopies::HeldCopies(std::string workDir, InstallTarget& target)
    : workDir_(std::move(workDir)), target_(target) {}

std::string HeldCopies::Folder(const std::string& cardId, int32_t packageId) const {
    return (fs::path(workDir_) / "held" / cardId / std::to_string(packageId)).string();
}

std::string HeldCopies::CardId(bool create) {
    std::string id;
    const InstallTarget::ReadEnd end = target_.Read(kCardIdName, [&](const char* b, size_t n) {
        id.append(b, n);
        return id.size() <= 64;
    });
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    if (end == InstallTarget::ReadEnd::kDone && IsCardId(id)) return id;
    if (!create) return {};
    std::random_device random;
    static constexpr char kDigits[] = "0123456789abcdef";
    id.clear();
    for (int i = 0; i < 32; ++i) id += kDigits[random() % 16];
    const std::string local = (fs::path(workDir_) / (std::string(kCardIdName) + "~")).string();
    const bool written = WriteLocal(local, id + "\n") && target_.WriteWholeFile(local, kCardIdName);
    const int error = errno;
    ::unlink(local.c_str());
    if (!written) {
        TOV_LOG_ERROR(HeldCopies, "Could not give the target an id (%d).", error);
        return {};
    }
    return id;
}

bool HeldCopies::Hold(const updaterlib::InstalledPackage& package, std::string& reason) {
    const std::string cardId = CardId(true);
    if (cardId.empty()) {
        reason = "the target's id could not be written";
        return false;
    }
    const std::string folder = Folder(cardId, package.id);
    std::error_code ec;
    // A refused hold leaves nothing behind: the package's copies, and the card's folder and
    // "held" once empty.
    const auto drop = [&] {
        fs::remove_all(folder, ec);
        fs::remove(fs::path(folder).parent_path(), ec);
        fs::remove(fs::path(folder).parent_path().parent_path(), ec);
    };
    // A whole copy made before (a retried landing) is kept: the target may lack its files now.
    const bool whole = fs::exists(fs::path(folder) / kCompleteMark, ec);
    if (!whole) fs::remove_all(folder, ec);
    for (const updaterlib::InstalledFile& file : package.files) {
        if (whole) break;
        const std::string relative = file.Relative();
        if (HasTempNamePart(relative)) continue;
        const fs::path local = fs::path(folder) / relative;
        fs::create_directories(local.parent_path(), ec);
        quorvalib::files::UniqueFd out(
            ::open(local.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        bool written = static_cast<bool>(out);
        Md5 md5;
        uint64_t total = 0;
        uint64_t flushing = 0;  // the writeback was started up to here
        // The digest is taken on the way: the old file is read once. Its copy's writeback
        // starts as it is written, so the flush before the target's copy goes finds little.
        const InstallTarget::ReadEnd end =
            target_.Read(relative, [&](const char* bytes, size_t size) {
                md5.Add(bytes, size);
                written = written && ::write(out.Get(), bytes, size) == static_cast<ssize_t>(size);
                total += size;
                if (written && total - flushing >= kWritebackStep) {
                    ::sync_file_range(out.Get(), static_cast<off_t>(flushing),
                                      static_cast<off_t>(total - flushing),
                                      SYNC_FILE_RANGE_WRITE);
                    flushing = total;
                }
                return written;
            });
        written = written && ::fdatasync(out.Get()) == 0;
        written = out.Close() && written;
        if (end == InstallTarget::ReadEnd::kMissing) {
            fs::remove(local, ec);  // nothing to hold, nothing to put back
            continue;
        }
        md5.Finish();
        if (!written) {
            reason = "'" + relative + "' could not be kept on this computer";
        } else if (end != InstallTarget::ReadEnd::kDone) {
            reason = "'" + relative + "' could not be read back from the target";
        } else if (!file.md5.empty() && md5.HexDigest().str() != file.md5) {
            reason = "'" + relative + "' on the target does not match its recorded checksum";
        }
        if (!reason.empty()) {
            TOV_LOG_ERROR(HeldCopies, "Not holding %s %s: %s.", package.name, package.version,
                          reason);
            drop();
            return false;
        }
    }
    // Every copy is whole and flushed, and so are the folders' entries, before the first file
    // leaves the target.
    if (!whole && (!SyncFolders(folder) ||
                   !WriteLocal((fs::path(folder) / kCompleteMark).string(), package.name + "\n") ||
                   !SyncFolder(folder))) {
        reason = "this computer could not keep the old version";
        drop();
        return false;
    }
    for (const updaterlib::InstalledFile& file : package.files) {
        const std::string relative = file.Relative();
        if (HasTempNamePart(relative)) continue;
        if (!target_.RemoveFile(relative)) {
            TOV_LOG_ERROR(HeldCopies, "Could not remove '%s' from the target (%d).", relative,
                          errno);
            reason = "'" + relative + "' could not be removed from the target";
            return false;  // Settle puts back what left
        }
    }
    TOV_LOG_INFO(HeldCopies, "Holding %s %s on this computer while the target has no room.",
                 package.name, package.version);
    return true;
}

bool HeldCopies::Drop(int32_t packageId) {
    const std::string cardId = CardId(false);
    if (cardId.empty()) return true;  // nothing was ever held from this target
    const fs::path folder = Folder(cardId, packageId);
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return false;
    fs::remove(folder.parent_path(), ec);  // once empty
    fs::remove(folder.parent_path().parent_path(), ec);
    return true;
}

HeldCopies::Counts HeldCopies::Settle(const InstalledFiles& installed) {
    Counts counts;
    const std::string cardId = CardId(false);
    if (cardId.empty()) return counts;
    const fs::path card = fs::path(workDir_) / "held" / cardId;
    std::error_code ec;
    if (!fs::is_directory(card, ec)) return counts;
    for (const fs::directory_entry& entry : fs::directory_iterator(card, ec)) {
        const std::string name = entry.path().filename().string();
        int32_t id = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), id).ec != std::errc()) {
            id = -1;
        }
        bool keep = false;
        if (installed.count(id) != 0 && fs::exists(entry.path() / kCompleteMark, ec)) {
            // The old version is still the recorded one: whatever left the target comes back.
            for (const fs::directory_entry& file :
                 fs::recursive_directory_iterator(entry.path(), ec)) {
                if (!file.is_regular_file() || file.path().filename() == kCompleteMark) continue;
                const std::string relative =
                    fs::relative(file.path(), entry.path(), ec).generic_string();
                if (target_.FileExists(relative)) continue;
                if (target_.WriteWholeFile(file.path().string(), relative)) {
                    TOV_LOG_INFO(HeldCopies, "Put '%s' back on the target.", relative);
                    ++counts.putBack;
                } else {
                    TOV_LOG_ERROR(HeldCopies, "Could not put '%s' back on the target (%d).",
                                  relative, errno);
                    ++counts.failed;
                    keep = true;
                }
            }
        }
        if (keep) continue;
        fs::remove_all(entry.path(), ec);
        ++counts.dropped;
    }
    fs::remove(card, ec);  // once empty
    fs::remove(card.parent_path(), ec);
    return counts;
}

}  // namespace kestrova_wizard
