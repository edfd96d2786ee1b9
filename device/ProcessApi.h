#pragma once

// Starting programs of the device, and message boxes.

#include <filesystem>
#include <functional>

#include "device/CeTypes.h"

namespace device {

// Starts the device program `application` (a device path) as a process of this machine from a
// sealed copy of its bytes (SealedProgram.h; a script through its interpreter's), with
// `commandLine` as its one argument (RunDeviceProgram hands it over as the command line) and
// this process's environment, so it runs on the same device. The other parameters must be
// null or zero, as on Windows CE. Closing the returned handles does not wait for the program.
BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, void* startupInfo,
                    PROCESS_INFORMATION* information);

// A check every program passes before CreateProcessW starts it: it is given the sealed copy
// of the program (the very bytes that will run; a script's interpreter is checked the same
// way, after the script) and its host path for logs, and answers ERROR_SUCCESS or the error
// the start fails with. None by default: a device program starts whatever it is asked to;
// tov-device installs its allow-list.
using ProgramCheck = std::function<DWORD(int programFd, const std::filesystem::path& host)>;
void SetProgramCheck(ProgramCheck check);

// Nobody answers on this machine: the box is recorded (MessageLog.h) in the file named by
// TOV_DEVICE_MESSAGES, else on standard error, and the default button is the answer.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

}  // namespace device
