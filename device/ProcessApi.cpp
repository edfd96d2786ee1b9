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
#include <string_view>
#include <vector>

#include "common/debug/Log.h"
#include "device/DeviceEnvironment.h"
#include "device/HandleTable.h"
#include "device/MessageLog.h"
#include "device/SealedProgram.h"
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
    // The file is opened once, without following links, and what runs is a sealed copy of
    // its bytes: the check sees exactly what starts, and later writes to the file change
    // nothing that runs. No lease is taken, so no writer elsewhere can signal this process.
    const UniqueFd file(OpenResolved(resolved, O_RDONLY | O_NONBLOCK));
    if (!file) {
        SetLastError(errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES
                                                        : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    UniqueFd sealed;
    if (const DWORD error = SealProgram(file.Get(), sealed); error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    // A script runs through its interpreter, which is sealed and checked as well: both must
    // pass. The interpreter then reads the sealed script, never the file again.
    std::string interpreter;
    std::string interpreterArgument;
    UniqueFd sealedInterpreter;
    const bool script = ReadInterpreter(sealed.Get(), interpreter, interpreterArgument);
    if (script) {
        const UniqueFd host(interpreter.starts_with('/')
                                ? ::open(interpreter.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                                : -1);
        std::string nested;
        std::string nestedArgument;
        DWORD error = host ? SealProgram(host.Get(), sealedInterpreter) : ERROR_BAD_EXE_FORMAT;
        if (error == ERROR_SUCCESS &&
            ReadInterpreter(sealedInterpreter.Get(), nested, nestedArgument)) {
            error = ERROR_BAD_EXE_FORMAT;  // an interpreter that is a script itself
        }
        if (error != ERROR_SUCCESS) {
            TOV_LOG_WARNING(DeviceProcess,
                            "device::CreateProcessW: '%s' names no interpreter it can start "
                            "('%s'), not started",
                            program, interpreter);
            SetLastError(error);
            return FALSE;
        }
    }
    ProgramCheck check;
    {
        std::lock_guard guard(checkLock);
        check = programCheck;
    }
    if (check) {
        DWORD refused = check(sealed.Get(), resolved.host);
        if (refused == ERROR_SUCCESS && script) {
            refused = check(sealedInterpreter.Get(), interpreter);
        }
        if (refused != ERROR_SUCCESS) {
            SetLastError(refused);
            return FALSE;
        }
    }
    // The kernel opens the descriptor's file for the start, before it closes the descriptor.
    const auto opened = [](const UniqueFd& fd) {
        return "/proc/self/fd/" + std::to_string(fd.Get());
    };
    std::string argument = ToUtf8(WideView(commandLine));
    std::string scriptPath = "/proc/self/fd/" + std::to_string(sealed.Get());
    std::vector<char*> argv;
    if (script) {
        argv.push_back(interpreter.data());
        if (!interpreterArgument.empty()) argv.push_back(interpreterArgument.data());
        argv.push_back(scriptPath.data());
    } else {
        argv.push_back(program.data());
    }
    if (!argument.empty()) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The program finds the file it was started from in its environment.
    std::string self = std::string(kDeviceProgramVariable) + "=" + program;
    std::vector<char*> variables;
    const std::string ownName = std::string(kDeviceProgramVariable) + "=";
    for (char** variable = environ; *variable; ++variable) {
        if (!std::string_view(*variable).starts_with(ownName)) variables.push_back(*variable);
    }
    variables.push_back(self.data());
    variables.push_back(nullptr);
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
    // The interpreter opens the sealed script through its descriptor, so a script keeps it;
    // a compiled program does not need it past the start.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (script) posix_spawn_file_actions_adddup2(&actions, sealed.Get(), sealed.Get());
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, opened(script ? sealedInterpreter : sealed).c_str(),
                                    &actions, &attributes, argv.data(), variables.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        TOV_LOG_WARNING(DeviceProcess, "device::CreateProcessW: cannot start '%s': %s", program,
                        std::strerror(error));
        SetLastError(error == ENOEXEC ? ERROR_BAD_EXE_FORMAT
                     : error == ENOENT ? ERROR_FILE_NOT_FOUND
                     : error == ENOMEM || error == EAGAIN ? ERROR_NOT_ENOUGH_MEMORY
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
