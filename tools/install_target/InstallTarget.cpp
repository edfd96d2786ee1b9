#include "tools/install_target/InstallTarget.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "quorvalib/files/Md5.h"
#include "updaterlib/PatchFileIo.h"
#include "updaterlib/PatchSource.h"

namespace kestrova_wizard {

InstallTarget::Digest InstallTarget::DigestOf(const std::string& relative,
                                              const Progress& progress) {
    Md5 md5;
    uint64_t total = 0;
    Digest digest;
    digest.end = Read(relative, [&](const char* bytes, size_t size) {
        md5.Add(bytes, size);
        total += size;
        return !progress || progress(total);
    });
    if (digest.end != ReadEnd::kDone) return digest;
    md5.Finish();
    digest.md5 = md5.HexDigest().str();
    return digest;
}

std::unique_ptr<updaterlib::PatchSource> InstallTarget::OpenForPatch(const std::string& relative,
                                                                     const std::string& spool,
                                                                     const Progress& progress,
                                                                     ReadEnd& end) {
    const int fd = ::open(spool.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        end = ReadEnd::kUnreadable;
        return nullptr;
    }
    uint64_t total = 0;
    bool written = true;
    end = Read(relative, [&](const char* bytes, size_t size) {
        written = updaterlib::patch::WriteAt(fd, total, reinterpret_cast<const uint8_t*>(bytes),
                                             size);
        total += size;
        return written && (!progress || progress(total));
    });
    if (end == ReadEnd::kCancelled && !written) end = ReadEnd::kUnreadable;
    if (end != ReadEnd::kDone) {
        ::close(fd);
        ::unlink(spool.c_str());
        return nullptr;
    }
    auto source = updaterlib::FilePatchSource::Adopt(fd, spool, true);
    if (!source) end = ReadEnd::kUnreadable;
    return source;
}

}  // namespace kestrova_wizard
