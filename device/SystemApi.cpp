/*
 * Implements system calls of the device over the current device and this machine. Each thread
 * keeps its own last error, set by the calls that fail. GetModuleFileNameW turns this process's
 * executable, or the program recorded by CreateProcessW, into a device path. GetDiskFreeSpaceExW
 * passes on the device's volume figures. MultiByteToWideChar converts UTF-8 only, through ToUtf16.
 */
#include "device/SystemApi.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "device/DeviceEnvironment.h"
#include "device/Utf16.h"

namespace device {
namespace {
// Each thread has its own last error, as on Windows; it starts as ERROR_SUCCESS.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

std::u16string_view WideView(LPCWSTR text) {
    // A null pointer reads as an empty string, so optional texts can be passed straight through.
    return text ? std::u16string_view(text) : std::u16string_view();
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    const auto device = CurrentDevice();
    if (!device) {
        SetLastError(ERROR_BAD_ENVIRONMENT);
        return 0;
    }
    // Only the running program's own module (null) can be named, and the buffer must hold at least
    // the terminator.
    if (module != nullptr || !buffer || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
    // A length that fills the whole buffer may have been cut short, so it counts as a failure too.
    if (length <= 0 || static_cast<size_t>(length) >= self.size()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    self.resize(static_cast<size_t>(length));
    // Started by CreateProcessW, the program runs from a sealed copy of its file.
    if (self.starts_with("/memfd:")) {
        const char* program = std::getenv(kDeviceProgramVariable);
        self = program ? program : "";
    }
    const auto path = device->DevicePathOf(self);
    if (!path) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // A path that does not fit is cut. With size 5, four units and a terminator are written, 5 is
    // returned and the last error is ERROR_INSUFFICIENT_BUFFER.
    if (path->size() >= size) {
        path->copy(buffer, size - 1);
        buffer[size - 1] = u'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    path->copy(buffer, path->size());
    buffer[path->size()] = u'\0';
    // On success the count leaves out the terminator.
    return static_cast<DWORD>(path->size());
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeToCaller,
                         ULARGE_INTEGER* totalBytes, ULARGE_INTEGER* totalFreeBytes) {
    const auto device = CurrentDevice();
    if (!device) {
        SetLastError(ERROR_BAD_ENVIRONMENT);
        return FALSE;
    }
    VolumeFigures figures;
    if (const DWORD error = device->FreeSpace(WideView(directory), figures);
        error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    // Each output is optional; only the ones given are filled.
    if (freeToCaller) {
        freeToCaller->QuadPart = figures.freeToCaller;
    }
    if (totalBytes) {
        totalBytes->QuadPart = figures.total;
    }
    if (totalFreeBytes) {
        totalFreeBytes->QuadPart = figures.totalFree;
    }
    return TRUE;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int length, LPWSTR out,
                        int outSize) {
    if (codePage != CP_UTF8 || !text || length < -1 || length == 0 || outSize < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminating null is converted as well, so "ab" gives 3 units, the last one zero.
    const std::string_view input =
        length == -1 ? std::string_view(text, std::char_traits<char>::length(text) + 1)
                     : std::string_view(text, static_cast<size_t>(length));
    bool valid = true;
    const std::u16string wide = ToUtf16(input, &valid);
    // Without MB_ERR_INVALID_CHARS, bad bytes come out as U+FFFD and the call succeeds.
    if (!valid && (flags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // An outSize of 0 asks only for the count needed, and out is not touched.
    if (outSize == 0) {
        return static_cast<int>(wide.size());
    }
    // Nothing is written when the result does not fit.
    if (!out || wide.size() > static_cast<size_t>(outSize)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    wide.copy(out, wide.size());
    return static_cast<int>(wide.size());
}

}  // namespace device
