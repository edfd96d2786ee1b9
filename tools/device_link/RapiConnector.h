#pragma once

// One connection to a navigator through the Remote API, and the device file operations the
// wizard needs: copies both ways, listing, probing, deleting, running the agent and reading
// its answer. Held by shared ownership; nothing is done to the device when it is freed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorvalib/files/Astring.h"
#include "tools/device_link/RemoteApi.h"

// Called after every chunk with its size, the bytes so far and the file's size; false cancels.
using CopyProgressCallback = bool (*)(uint64_t chunkBytes, uint64_t doneBytes,
                                      uint64_t totalBytes, uintptr_t context);

class RapiConnector {
public:
    // Result codes of the copy and run operations.
    enum Result : int {
        kDone = 1,
        kNotConnected = 2,
        kSourceUnreadable = 3,
        kCannotCreate = 4,
        kWriteFailed = 6,
        kCancelled = 7,
        kCannotStart = 8,
        kAgentTimedOut = 9,
    };

    static constexpr uint32_t kAgentTimeLimitMs = 300000;
    // How long RunAgent waits for a started agent to show its flag or its answer.
    static constexpr uint32_t kAgentStartLimitMs = 10000;
    static constexpr uint32_t kPollIntervalMs = 50;
    static constexpr const char16_t* kAgentFlag = u"tov_agent_running.flg";
    static constexpr const char16_t* kAgentOutput = u"\\tov_agent_output.dta";
    static constexpr const char* kReadError = "<error>";

    RapiConnector() = default;
    RapiConnector(const RapiConnector&) = delete;
    RapiConnector& operator=(const RapiConnector&) = delete;

    bool Connect();
    bool IsConnected() const { return connected_.load(); }
    // Drops the connected flag (a wait for the agent then ends); the device is not touched.
    void SetConnected(bool connected) { connected_.store(connected); }

    // Copies to the device go in writes of 1 MiB, the largest a device takes in one request,
    // so that the link carries few requests and answers; copies from it read 64 KiB at a time.
    static constexpr uint32_t kWriteChunk = 1u << 20;
    static constexpr uint32_t kReadChunk = 65536;

    int CopyToDevice(const Astring& localPath, std::u16string_view devicePath,
                     CopyProgressCallback progress = nullptr, uintptr_t context = 0);
    bool CopyFromDevice(std::u16string_view devicePath, const Astring& localPath,
                        CopyProgressCallback progress = nullptr, uintptr_t context = 0);
    std::vector<std::u16string> ListFiles(std::u16string_view folder);
    // The names of a folder's sub-folders.
    std::vector<std::u16string> ListFolders(std::u16string_view folder);
    // Renames a device file; fails when `to` exists, or when the library lacks CeMoveFile.
    bool MoveFile(std::u16string_view from, std::u16string_view to);
    bool CanMoveFiles() const { return api_.CeMoveFile != nullptr; }
    bool FileExists(std::u16string_view devicePath);
    bool DeleteFile(std::u16string_view devicePath);
    int RunAgent(std::u16string_view executable, std::u16string_view commandLine);
    std::string ReadAgentOutput();

    // Writes `bytes` to a new device file (replacing one), in one write; false when it cannot
    // be created or not every byte was written. Attributes are left as the device makes them.
    bool WriteDeviceFile(std::u16string_view devicePath, const void* bytes, size_t size);

    // The longest wait for the agent of one run (tests shorten it).
    void SetAgentTimeLimit(uint32_t milliseconds) { agentTimeLimitMs_ = milliseconds; }
    // The longest wait for a started agent to show its flag or its answer (tests shorten it).
    void SetAgentStartLimit(uint32_t milliseconds) { agentStartLimitMs_ = milliseconds; }

    // The table this connector calls (a copy taken when it connects).
    const RemoteApiTable& Api() const { return api_; }

private:
    // The names of a folder's files (`folders` false) or sub-folders (true).
    std::vector<std::u16string> _List(std::u16string_view folder, bool folders);
    // The device file opened for reading; INVALID_HANDLE_VALUE (its error taken) when it fails.
    device::HANDLE _OpenForReading(const std::u16string& path);
    bool _Probe(std::u16string_view devicePath);

    RemoteApiTable api_;
    std::atomic<bool> connected_{false};
    uint32_t agentTimeLimitMs_ = kAgentTimeLimitMs;
    uint32_t agentStartLimitMs_ = kAgentStartLimitMs;
};
