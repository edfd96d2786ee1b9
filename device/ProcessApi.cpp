#include "device/ProcessApi.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/debug/Log.h"
#include "device/DeviceEnvironment.h"
#include "device/HandleTable.h"
#include "device/MessageLog.h"
#include "device/SystemApi.h"
#include "device/Utf16.h"

extern char** environ;

TOV_DEFINE_LOG_CHANNEL(DeviceProcess);

namespace device {
namespace {

class ProcessObject final : public HandleObject {
public:
    explicit ProcessObject(pid_t pid) : pid_(pid) {}
    // Collects the program's exit status if it has already ended; never waits.
    ~ProcessObject() override { ::waitpid(pid_, nullptr, WNOHANG); }

private:
    pid_t pid_;
};

class ThreadObject final : public HandleObject {};

std::mutex checkLock;
ProgramCheck programCheck;  // guarded by checkLock

int DefaultButton(UINT type) {
    static constexpr int kButtons[][3] = {
        {IDOK, IDOK, IDOK},          {IDOK, IDCANCEL, IDCANCEL},
        {IDABORT, IDRETRY, 5},       {IDYES, 7, IDCANCEL},
        {IDYES, 7, 7},               {IDRETRY, IDCANCEL, IDCANCEL},
    };
    const UINT buttons = type & 0xF;
    const UINT defaultIndex = (type >> 8) & 0xF;
    if (buttons >= std::size(kButtons)) {
        return IDOK;
    }
    return kButtons[buttons][defaultIndex < 3 ? defaultIndex : 0];
}

}  // namespace

BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, void* startupInfo,
                    PROCESS_INFORMATION* information) {
    const auto device = CurrentDevice();
    if (!device) {
        SetLastError(ERROR_BAD_ENVIRONMENT);
        return FALSE;
    }
    if (!application || processAttributes || threadAttributes || inheritHandles ||
        creationFlags || environment || currentDirectory || startupInfo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ResolvedPath resolved;
    if (const DWORD error = device->Resolve(WideView(application), resolved);
        error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    if (!resolved.exists || resolved.isDirectory) {
        SetLastError(resolved.exists ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string program = resolved.host.string();
    // What runs is the file opened here, never the name again: a file swapped in after the
    // check does not run instead.
    const UniqueFd file(OpenResolved(resolved, O_RDONLY | O_NONBLOCK));
    struct stat info;
    if (!file || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        SetLastError(!file && (errno == EMFILE || errno == ENFILE) ? ERROR_TOO_MANY_OPEN_FILES
                                                                  : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ProgramCheck check;
    {
        std::lock_guard guard(checkLock);
        check = programCheck;
    }
    if (check) {
        if (const DWORD refused = check(file.Get(), resolved.host); refused != ERROR_SUCCESS) {
            SetLastError(refused);
            return FALSE;
        }
    }
    // The device knows no execute permission: a program written to it (by the Remote API, a
    // copy) may be started as it is.
    if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
        ::fchmod(file.Get(), (info.st_mode & 07777) | S_IXUSR | S_IXGRP | S_IXOTH);
    }
    // The kernel opens the descriptor's file for the start, before it closes the descriptor.
    const std::string opened = "/proc/self/fd/" + std::to_string(file.Get());
    std::string argument = ToUtf8(WideView(commandLine));
    char* argv[] = {program.data(), argument.empty() ? nullptr : argument.data(), nullptr};
    // A program starts with no signal blocked and default handlers, whatever its starter
    // (a server that waits for its signals) has set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // A script's interpreter opens the script again through the descriptor, so a script keeps
    // it; a compiled program does not need it past the start.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    char start[2] = {};
    if (::pread(file.Get(), start, sizeof start, 0) == 2 && start[0] == '#' && start[1] == '!') {
        posix_spawn_file_actions_adddup2(&actions, file.Get(), file.Get());
    }
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, opened.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // A lease a check took ends with the start (a script's copy of the descriptor lives on).
    ::fcntl(file.Get(), F_SETLEASE, F_UNLCK);
    if (error != 0) {
        TOV_LOG_WARNING(DeviceProcess, "device::CreateProcessW: cannot start '%s': %s", program,
                        std::strerror(error));
        SetLastError(error == ENOEXEC ? ERROR_BAD_EXE_FORMAT
                     : error == ENOENT ? ERROR_FILE_NOT_FOUND
                                       : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto process = std::make_shared<ProcessObject>(pid);
    if (information) {
        information->hProcess = HandleTable::Instance().Add(std::move(process));
        information->hThread = HandleTable::Instance().Add(std::make_shared<ThreadObject>());
        information->dwProcessId = static_cast<DWORD>(pid);
        information->dwThreadId = static_cast<DWORD>(pid);
    }
    return TRUE;
}

void SetProgramCheck(ProgramCheck check) {
    std::lock_guard guard(checkLock);
    programCheck = std::move(check);
}

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    const std::string line =
        FormatMessageRecord({std::u16string(WideView(caption)), std::u16string(WideView(text)),
                             type});
    const char* file = std::getenv(kDeviceMessagesVariable);
    int fd = STDERR_FILENO;
    if (file && *file) {
        fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) {
            TOV_LOG_ERROR(DeviceProcess, "device::MessageBoxW: cannot open '%s'", file);
            fd = STDERR_FILENO;
        }
    }
    // One write per box, so that boxes of several programs never interleave.
    const ssize_t written = ::write(fd, line.data(), line.size());
    static_cast<void>(written);
    if (fd != STDERR_FILENO) {
        ::close(fd);
    }
    return DefaultButton(type);
}

}  // namespace device
