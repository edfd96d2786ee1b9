#pragma once

// A real tov-device for tests: started on a device root, its address read from the line it
// prints, stopped with SIGTERM (or killed) and waited for.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace rapi::testing {

class TovDeviceProcess {
public:
    struct Options {
        std::filesystem::path profile;   // empty: none
        std::filesystem::path keyFile;   // empty: none
        std::string listen = "127.0.0.1:0";
        std::vector<std::string> arguments;  // more options (limits, --allow-program)
        // Not empty: every request is logged (--verbose) to this file, one line each.
        std::filesystem::path requestLog;
    };

    TovDeviceProcess() = default;
    ~TovDeviceProcess();
    TovDeviceProcess(const TovDeviceProcess&) = delete;
    TovDeviceProcess& operator=(const TovDeviceProcess&) = delete;

    // Starts the program and waits (bounded) for its "listening on" line. False when it ended
    // first; ExitStatus() then tells how.
    bool Start(const std::filesystem::path& root, const Options& options);
    bool Start(const std::filesystem::path& root) { return Start(root, Options()); }

    // "HOST:PORT"
    const std::string& Address() const { return address_; }
    pid_t Pid() const { return pid_; }

    // SIGTERM and wait: the exit status (as waitpid gives it), -1 when not running.
    int Stop();
    // SIGKILL and wait, as if the device vanished.
    void Kill();
    int ExitStatus() const { return status_; }

    // Processes whose parent is the server and that have ended without being reaped.
    int Zombies() const;
    // Open descriptors of the server.
    int OpenDescriptors() const;
    // Processor time the server has used (user and system), in seconds.
    double CpuSeconds() const;
    // The server's resident memory in bytes.
    size_t ResidentBytes() const;

private:
    int _Wait();

    pid_t pid_ = -1;
    int output_ = -1;
    std::string address_;
    int status_ = -1;
};

// Appends the SHA-256 digest of `program` to the allow-list file `list` (as sha256sum writes
// it), so that a server started with --allow-program `list` starts it. False when either file
// cannot be used.
bool AllowProgram(const std::filesystem::path& list, const std::filesystem::path& program);

// Sets TOV_RAPI_ADDRESS (and TOV_RAPI_KEY_FILE) for the client library while it lives.
class ScopedServerAddress {
public:
    explicit ScopedServerAddress(const std::string& address, const std::string& keyFile = {});
    ~ScopedServerAddress();
};

}  // namespace rapi::testing
