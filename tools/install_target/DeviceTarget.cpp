#include "tools/install_target/DeviceTarget.h"

#include <cerrno>

#include "tools/device_link/RapiConnector.h"
#include "tools/install_target/TargetPaths.h"
#include "tools/install_target/TargetTempNames.h"

namespace kestrova_wizard {
namespace {

constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr int kMaxDepth = 16;

}  // namespace

DeviceFiles::DeviceFiles(std::shared_ptr<RapiConnector> connector, Astring installDir)
    : connector_(std::move(connector)), installDir_(EndWithSeparator(std::move(installDir)).str()) {}

std::u16string DeviceFiles::DevicePath(const std::string& relative) const {
    std::string path = installDir_ + relative;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return Astring(path).WideString();
}

void DeviceFiles::VisitFiles(
    const std::function<void(const std::string&, const std::string&)>& visit) {
    Visit("", 0, visit);
}

void DeviceFiles::Visit(const std::string& relative, int depth,
                        const std::function<void(const std::string&, const std::string&)>& visit) {
    const std::u16string folder = DevicePath(relative);
    for (const std::u16string& name : connector_->ListFiles(folder)) {
        visit(relative, Astring(name).str());
    }
    if (depth >= kMaxDepth) return;
    for (const std::u16string& name : connector_->ListFolders(folder)) {
        Visit(relative + Astring(name).str() + "/", depth + 1, visit);
    }
}

bool DeviceFiles::RemoveFile(const std::string& relative) {
    if (connector_->DeleteFile(DevicePath(relative))) return true;
    const uint32_t error = connector_->Api().CeGetLastError ? connector_->Api().CeGetLastError() : 0;
    errno = error != 0 ? static_cast<int>(error) : EIO;
    return error == kFileNotFound || error == kPathNotFound;
}

bool DeviceFiles::FileExists(const std::string& relative) {
    return connector_->FileExists(DevicePath(relative));
}

bool DeviceFiles::MoveAside(const std::string& from, const std::string& to) {
    if (connector_->MoveFile(DevicePath(from), DevicePath(to))) return true;
    errno = EIO;
    return false;
}

bool DeviceFiles::RenameReplacing(const std::string& from, const std::string& to) {
    if (!FileExists(from)) {
        errno = ENOENT;
        return false;
    }
    RemoveFile(to);
    return MoveAside(from, to);
}

bool DeviceFiles::WriteWholeFile(const std::string& source, const std::string& relative) {
    const std::string temporary = WritingName(relative);
    RemoveFile(temporary);
    if (connector_->CopyToDevice(Astring(source), DevicePath(temporary)) != RapiConnector::kDone) {
        RemoveFile(temporary);
        errno = EIO;
        return false;
    }
    return RenameReplacing(temporary, relative);
}

}  // namespace kestrova_wizard
