/*
 * Connects to a device through a RemoteApiTable and performs file operations on it by calling the
 * table's Ce functions. Connect takes a fresh table and sets the connected flag, which
 * CopyToDevice, CopyFromDevice, RunAgent and ReadAgentOutput check first; the listing, probing,
 * moving and deleting calls check only that their table entries exist. RunAgent removes any
 * earlier answer, starts the agent, then polls for its flag file and answer file until the agent
 * finishes or a limit passes. ReadAgentOutput then reads that UTF-16LE answer as narrow text.
 */
#include "tools/device_link/RapiConnector.h"


#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "common/debug/Log.h"
#include "quorvalib/files/Afile.h"

TOV_DEFINE_LOG_CHANNEL(RapiConnector);

namespace {

using device::DWORD;

// How long Connect waits for the device's init event.
constexpr int kConnectWaitMs = 500;

// Copies a view into a string, so that c_str() gives a zero-terminated path for the Ce calls.
std::u16string Terminated(std::u16string_view text) { return std::u16string(text); }

}  // namespace

bool RapiConnector::Connect() {
    // Every connection starts from a freshly loaded table; a table lacking any function fails the
    // connect.
    api_ = RemoteApi();
    if (!api_.Complete()) return false;
    rapi::RAPIINIT init{sizeof(rapi::RAPIINIT), nullptr, 1};
    if (api_.CeRapiInitEx(&init) < 0) {
        connected_ = false;
        return false;
    }
    // Device init is asynchronous: a success from CeRapiInitEx only starts it, and the event
    // signals when it finished.
    if (!rapi::WaitRapiEvent(init.heRapiInit, kConnectWaitMs)) {
        TOV_LOG_WARNING(RapiConnector, "RapiConnector::Connect: the device did not answer");
        connected_ = false;
        return false;
    }
    // A negative hrRapiInit means the init failed on the device side, so the started session is
    // closed again.
    if (init.hrRapiInit < 0) {
        api_.CeRapiUninit();
        connected_ = false;
        return false;
    }
    connected_ = true;
    return true;
}

int RapiConnector::CopyToDevice(const Astring& localPath, std::u16string_view devicePath,
                                CopyProgressCallback progress, uintptr_t context) {
    if (!connected_) return kNotConnected;
    Afile source;
    if (!source.OpenRead(localPath)) return kSourceUnreadable;
    // The size is found by seeking to the end and is given to the progress callback as the total.
    const uint64_t size = source.Seek(0, Afile::kSeekEnd);
    source.Seek(0, Afile::kSeekBegin);

    std::u16string path(devicePath);
    // Every backslash after the first character marks a folder to create: "/Maps/Eu/a.fpak"
    // becomes "\Maps\Eu\a.fpak" and creates "\Maps" then "\Maps\Eu".
    std::replace(path.begin(), path.end(), u'/', u'\\');
    // The folders on the way, outermost first; existing ones are fine.
    for (size_t at = path.find(u'\\', 1); at != std::u16string::npos;
         at = path.find(u'\\', at + 1)) {
        api_.CeCreateDirectory(path.substr(0, at).c_str(), nullptr);
    }
    // Clears a read-only attribute of an earlier copy, which this function sets, so that
    // CREATE_ALWAYS can replace the file.
    api_.CeSetFileAttributes(path.c_str(), device::FILE_ATTRIBUTE_NORMAL);
    const device::HANDLE file =
        api_.CeCreateFile(path.c_str(), device::GENERIC_WRITE, 0, nullptr, device::CREATE_ALWAYS,
                          device::FILE_ATTRIBUTE_NORMAL, nullptr);
    api_.CeGetLastError();
    if (file == device::INVALID_HANDLE_VALUE) {
        TOV_LOG_ERROR(RapiConnector, "RapiConnector::CopyToDevice: cannot create '%s'",
                      Astring(path));
        return kCannotCreate;
    }
    // Reads 1 MiB at a time and stops after the first short read; a local file of exactly 2 MiB
    // takes three reads, the last of zero bytes, which still makes one empty write and one
    // progress call.
    std::vector<char> buffer(kWriteChunk);
    uint64_t total = 0;
    for (;;) {
        size_t read = 0;
        if (!source.Read(buffer.data(), buffer.size(), read)) {
            api_.CeCloseHandle(file);
            return kSourceUnreadable;
        }
        DWORD written = 0;
        if (!api_.CeWriteFile(file, buffer.data(), static_cast<DWORD>(read), &written, nullptr) ||
            written != read) {
            TOV_LOG_ERROR(RapiConnector, "RapiConnector::CopyToDevice: writing '%s' failed",
                          Astring(path));
            api_.CeCloseHandle(file);
            return kWriteFailed;
        }
        total += written;
        // A callback returning false stops the copy, leaving the device file partly written.
        if (progress && !progress(written, total, size, context)) {
            api_.CeCloseHandle(file);
            return kCancelled;
        }
        if (read < buffer.size()) break;  // the end of the local file
    }
    // The device confirms the last writes when the file is closed.
    if (!api_.CeCloseHandle(file)) {
        TOV_LOG_ERROR(RapiConnector, "RapiConnector::CopyToDevice: writing '%s' failed",
                      Astring(path));
        return kWriteFailed;
    }
    // Only a local path containing "cvars.bin" leaves its device copy writable; every other copy
    // is made read-only.
    const bool writable = localPath.str().find("cvars.bin") != std::string::npos;
    api_.CeSetFileAttributes(path.c_str(), writable ? device::FILE_ATTRIBUTE_NORMAL
                                                    : device::FILE_ATTRIBUTE_READONLY);
    return kDone;
}

bool RapiConnector::CopyFromDevice(std::u16string_view devicePath, const Astring& localPath,
                                   CopyProgressCallback progress, uintptr_t context) {
    if (!connected_) return false;
    const std::u16string path = Terminated(devicePath);
    // The local file is left as it was: a missing device file must not empty it.
    const device::HANDLE file = _OpenForReading(path);
    if (file == device::INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    const DWORD low = api_.CeGetFileSize(file, &high);
    // The size joins the two halves: high 1 and low 16 give 4294967312; an invalid size is passed
    // on as 0.
    const uint64_t size = low == device::INVALID_FILE_SIZE ? 0 : (uint64_t{high} << 32) | low;
    Afile target;
    // The local file is created only after the device file has opened.
    if (!target.Create(localPath)) {
        api_.CeCloseHandle(file);
        return false;
    }
    std::vector<char> buffer(kReadChunk);
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        DWORD read = 0;
        if (!api_.CeReadFile(file, buffer.data(), kReadChunk, &read, nullptr)) {
            // A failing read is a failed copy, not the end of the file.
            TOV_LOG_ERROR(RapiConnector, "RapiConnector::CopyFromDevice: reading '%s' failed",
                          Astring(path));
            ok = false;
            break;
        }
        // A successful read of zero bytes is the end of the device file.
        if (read == 0) break;
        if (!target.Write(buffer.data(), read)) {
            ok = false;
            break;
        }
        total += read;
        if (progress && !progress(read, total, size, context)) {
            ok = false;
            break;
        }
    }
    target.Close();
    api_.CeCloseHandle(file);
    return ok;
}

std::vector<std::u16string> RapiConnector::ListFiles(std::u16string_view folder) {
    return _List(folder, false);
}

std::vector<std::u16string> RapiConnector::ListFolders(std::u16string_view folder) {
    return _List(folder, true);
}

// Returns an empty list when the library lacks the find functions or the search finds nothing.
std::vector<std::u16string> RapiConnector::_List(std::u16string_view folder, bool folders) {
    std::vector<std::u16string> names;
    if (!api_.CeFindFirstFile || !api_.CeFindNextFile) return names;
    std::u16string pattern(folder);
    if (pattern.empty() || (pattern.back() != u'/' && pattern.back() != u'\\')) pattern += u'/';
    pattern += u'*';
    rapi::CE_FIND_DATA data{};
    const device::HANDLE search = api_.CeFindFirstFile(pattern.c_str(), &data);
    if (search == device::INVALID_HANDLE_VALUE) return names;
    do {
        const std::u16string_view name = data.cFileName;
        if (name == u"." || name == u"..") continue;
        // Files are what is not exactly a plain folder, so a folder with more attributes
        // (0x11) is listed as a file too; folders are whatever has the folder bit.
        const DWORD attributes = data.dwFileAttributes;
        const bool listed = folders ? (attributes & device::FILE_ATTRIBUTE_DIRECTORY) != 0
                                    : attributes != device::FILE_ATTRIBUTE_DIRECTORY;
        if (listed) names.emplace_back(name);
    } while (api_.CeFindNextFile(search, &data));
    // Ends the search on the device.
    api_.CeCloseHandle(search);
    return names;
}

bool RapiConnector::MoveFile(std::u16string_view from, std::u16string_view to) {
    // Without CeMoveFile in the table the rename fails without calling the device.
    if (!api_.CeMoveFile) return false;
    return api_.CeMoveFile(Terminated(from).c_str(), Terminated(to).c_str());
}

device::HANDLE RapiConnector::_OpenForReading(const std::u16string& path) {
    const device::HANDLE file =
        api_.CeCreateFile(path.c_str(), device::GENERIC_READ, device::FILE_SHARE_READ, nullptr,
                          device::OPEN_EXISTING, device::FILE_ATTRIBUTE_NORMAL, nullptr);
    // Takes the device's error of a failed open.
    if (file == device::INVALID_HANDLE_VALUE) api_.CeGetLastError();
    return file;
}

bool RapiConnector::_Probe(std::u16string_view devicePath) {
    if (!api_.CeCreateFile) return false;
    // Existence is tested by opening for reading, so any file that cannot be opened that way
    // counts as absent.
    const device::HANDLE file = _OpenForReading(Terminated(devicePath));
    if (file == device::INVALID_HANDLE_VALUE) return false;
    api_.CeCloseHandle(file);
    return true;
}

bool RapiConnector::FileExists(std::u16string_view devicePath) { return _Probe(devicePath); }

bool RapiConnector::DeleteFile(std::u16string_view devicePath) {
    if (!api_.CeDeleteFile) return false;
    const std::u16string path = Terminated(devicePath);
    // Clears the attributes first so that a read-only file, as CopyToDevice leaves most copies,
    // can be deleted.
    api_.CeSetFileAttributes(path.c_str(), device::FILE_ATTRIBUTE_NORMAL);
    return api_.CeDeleteFile(path.c_str());
}

int RapiConnector::RunAgent(std::u16string_view executable, std::u16string_view commandLine) {
    if (!connected_) return kNotConnected;
    // An answer of an earlier run must not pass for this run's.
    if (_Probe(kAgentOutput)) DeleteFile(kAgentOutput);

    const std::u16string program = Terminated(executable);
    const std::u16string arguments = Terminated(commandLine);
    rapi::PROCESS_INFORMATION information{};
    if (!api_.CeCreateProcess(program.c_str(), arguments.c_str(), nullptr, nullptr, device::FALSE,
                              0, nullptr, nullptr, nullptr, &information)) {
        TOV_LOG_ERROR(RapiConnector, "RapiConnector::RunAgent: cannot start '%s'",
                      Astring(program));
        return kCannotStart;
    }
    // The run is followed through the flag and answer files only, so both process handles are
    // closed at once.
    api_.CeCloseHandle(information.hThread);
    api_.CeCloseHandle(information.hProcess);

    // Waits are counted in intervals, not read from a clock. The agent may not have made its
    // flag yet: a missing flag means "done" only once the flag or the answer was seen.
    uint32_t waited = 0;
    // First wait: up to the start limit (10000 ms is 200 intervals of 50 ms) for the flag or the
    // answer to appear. If neither appears, the next loop finds no flag and the run reports kDone,
    // leaving the caller to find no answer.
    while (connected_ && waited < agentStartLimitMs_ && !_Probe(kAgentFlag) &&
           !_Probe(kAgentOutput)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
        waited += kPollIntervalMs;
    }
    waited = 0;
    // Second wait: while the flag exists, up to the time limit. With a 300 ms limit the flag is
    // probed after 0, 50, ... 300 ms of sleeping, and still finding it then returns
    // kAgentTimedOut.
    while (connected_) {
        if (!_Probe(kAgentFlag)) break;
        if (waited >= agentTimeLimitMs_) return kAgentTimedOut;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollIntervalMs));
        waited += kPollIntervalMs;
    }
    // Reached when the flag is gone or the connection was dropped; the result is a timeout only if
    // the limit was already used up.
    return waited >= agentTimeLimitMs_ ? kAgentTimedOut : kDone;
}

std::string RapiConnector::ReadAgentOutput() {
    // Failures return the text "<error>" rather than an empty string.
    if (!connected_) return kReadError;
    const device::HANDLE file =
        api_.CeCreateFile(kAgentOutput, device::GENERIC_READ, device::FILE_SHARE_READ, nullptr,
                          device::OPEN_EXISTING, device::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == device::INVALID_HANDLE_VALUE) {
        api_.CeGetLastError();
        return kReadError;
    }
    std::u16string text;
    char chunk[256];
    for (;;) {
        DWORD read = 0;
        // Reads 256 bytes at a time until a read fails or returns nothing; an odd byte count is
        // rounded down to whole code units.
        if (!api_.CeReadFile(file, chunk, sizeof(chunk), &read, nullptr) || read == 0) break;
        read &= ~DWORD{1};  // an odd last byte is no code unit
        for (DWORD i = 0; i < read; i += 2) {
            // Little-endian units: the bytes 0x41 0x00 give u'A'.
            const char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(chunk[i]) |
                                                        (static_cast<uint8_t>(chunk[i + 1]) << 8));
            // Only the rest of this chunk is skipped; later chunks are still read and appended.
            if (unit == 0) break;  // the rest of this chunk is not text
            text += unit;
        }
    }
    api_.CeCloseHandle(file);
    // The UTF-16 text is converted to narrow text through Astring.
    return Astring(std::u16string_view(text)).str();
}

bool RapiConnector::WriteDeviceFile(std::u16string_view devicePath, const void* bytes,
                                    size_t size) {
    if (!api_.CeCreateFile) return false;
    const std::u16string path = Terminated(devicePath);
    // Zero share mode and CREATE_ALWAYS replace any existing file at the path.
    const device::HANDLE file = api_.CeCreateFile(path.c_str(), device::GENERIC_WRITE, 0, nullptr,
                                                  device::CREATE_ALWAYS, 0, nullptr);
    if (file == device::INVALID_HANDLE_VALUE) {
        api_.CeGetLastError();
        TOV_LOG_ERROR(RapiConnector, "RapiConnector::WriteDeviceFile: cannot create '%s'",
                      Astring(path));
        return false;
    }
    DWORD written = 0;
    // The size is written in one call; the handle is closed even after a failed write, and true
    // needs both the full write and the close.
    const bool ok = api_.CeWriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) &&
                    written == size;
    // Closing confirms the writes.
    return api_.CeCloseHandle(file) && ok;
}
