/*
 * Lists mounted removable drives by reading the mount table line by line, decoding its octal
 * escapes and trimming trailing slashes from each mount folder. A later mount on a folder removes
 * any earlier entry for that folder. Only sources under /dev are kept, and only when their sysfs
 * block device is flagged removable or lies on a USB or MMC bus and their space can be read.
 * IsRemovableBlockDevice resolves the device's block class entry and checks its own and its
 * parent's removable flag before scanning the resolved path.
 */
#include "quorvalib/platform/RemovableVolumes.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "quorvalib/platform/FileInfo.h"

namespace quorvalib::platform {
namespace {

namespace fs = std::filesystem;

// True only when the file opens and its first non-blank character is '1'; a missing file reads as
// not removable.
bool ReadsOne(const fs::path& file) {
    std::ifstream in(file);
    char value = 0;
    return in >> value && value == '1';
}

}  // namespace

std::string DecodeMountField(const std::string& field) {
    std::string decoded;
    decoded.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](size_t at, char highest) {
            return field[at] >= '0' && field[at] <= highest;
        };
        // Only a backslash followed by three octal digits, the first at most 3, is decoded, so the
        // value fits in a byte: "\040" gives 4 * 8 = 32, a space. A shorter or non-octal tail
        // keeps the backslash.
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1, '3') && octal(i + 2, '7') &&
            octal(i + 3, '7')) {
            decoded += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                         (field[i + 3] - '0'));
            i += 3;
        } else {
            decoded += field[i];
        }
    }
    return decoded;
}

bool IsRemovableBlockDevice(const std::string& blockClass, const std::string& name) {
    // A name holding a slash is refused, so the lookup stays one entry below blockClass.
    if (name.empty() || name.find('/') != std::string::npos) return false;
    std::error_code ec;
    const fs::path entry = fs::path(blockClass) / name;
    // The block class entry is a link into the device tree, and resolving it gives the path the
    // bus scan reads. A missing entry counts as not removable.
    const fs::path device = fs::canonical(entry, ec);
    if (ec) return false;
    // A partition's own folder has no "removable"; its disk is the folder above.
    if (ReadsOne(device / "removable") || ReadsOne(device.parent_path() / "removable")) {
        return true;
    }
    // The device's place in the bus tree tells how it is attached.
    for (const fs::path& part : device) {
        const std::string text = part.string();
        if (text.starts_with("usb") || text.starts_with("mmc")) return true;
    }
    return false;
}

std::vector<RemovableVolume> ListRemovableVolumes(const VolumeSources& sources) {
    std::vector<RemovableVolume> volumes;
    std::ifstream mounts(sources.mountsFile);
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string source;
        std::string target;
        if (!(fields >> source >> target)) continue;
        source = DecodeMountField(source);
        // Trailing slashes are trimmed so that "/mnt/sd/" and "/mnt/sd" name the same folder; "/"
        // itself is kept.
        target = DecodeMountField(target);
        while (target.size() > 1 && target.back() == '/') target.pop_back();
        // A later mount on the same folder hides the earlier one.
        std::erase_if(volumes, [&](const RemovableVolume& listed) {
            // Compared with the trimmed target and erased before the source checks, so a later
            // mount that is itself not listed still hides the earlier one.
            return listed.mountPoint == target;
        });
        // Network and virtual file systems have no device node as their source.
        if (!source.starts_with("/dev/") || target == "/" || target.empty()) continue;
        std::error_code ec;
        fs::path node = fs::canonical(source, ec);  // /dev/disk/by-label/... -> /dev/sdb1
        // When the node cannot be resolved, the source text is used as it is; its last part, such
        // as "sdb1", names the block device.
        if (ec) node = source;
        if (!IsRemovableBlockDevice(sources.blockClass, node.filename().string())) continue;
        RemovableVolume volume;
        volume.mountPoint = target;
        if (!VolumeSpace(volume.mountPoint, volume.freeBytes, volume.totalBytes)) continue;
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

}  // namespace quorvalib::platform
