#pragma once

// The 17 entry points of the Remote API client library (librapi.so) and the optional 18th
// (CeMoveFile), with their types. The library is loaded at run time; these declarations give the
// names and the function types to resolve. Paths are UTF-16 device paths; failures set the
// calling thread's last error (CeGetLastError).
//
// CeRapiInitEx connects the calling thread to the device server. Several threads may hold
// their own connections at once; a thread that connects again while its connection lives
// shares it (and must uninitialise as often). Calls that take a path use the calling thread's
// connection, else the one made last in the process; calls that take a handle use the
// connection the handle came from. The event of the record (heRapiInit) is a descriptor that
// becomes readable when the connection attempt has ended (WaitRapiEvent).
//
// CeWriteFile does not wait for the device to confirm each write (a copy would be slowed to
// one network round trip per chunk): a write that fails on the device fails the next
// CeWriteFile on that handle, and CeCloseHandle of the handle. A writer checks both.

#include <poll.h>
#include <unistd.h>

#include <cstdint>

#include "device/CeTypes.h"

namespace rapi {

using device::BOOL;
using device::DWORD;
using device::HANDLE;
using device::LPCWSTR;
using device::LPWSTR;
using HRESULT = int32_t;

inline constexpr HRESULT RAPI_S_OK = 0;
inline constexpr HRESULT RAPI_E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT RAPI_E_INVALIDARG = static_cast<HRESULT>(0x80070057);

// Set as the last error when no connection serves the call, or it was lost.
inline constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;

struct RAPIINIT {
    DWORD cbSize;         // sizeof(RAPIINIT)
    HANDLE heRapiInit;    // the event: a descriptor, readable once set
    HRESULT hrRapiInit;   // the connection's result, valid once the event is set
};

using CE_FIND_DATA = device::WIN32_FIND_DATAW;
using PROCESS_INFORMATION = device::PROCESS_INFORMATION;

// Waits at most `milliseconds` for an event of the library; true when it is set. The event
// stays set.
inline bool WaitRapiEvent(HANDLE event, int milliseconds) {
    pollfd wait{static_cast<int>(reinterpret_cast<intptr_t>(event)), POLLIN, 0};
    return ::poll(&wait, 1, milliseconds) == 1 && (wait.revents & POLLIN);
}

// The library's file name, as the wizard loads it.
inline constexpr const char* kLibraryName = "librapi.so";

}  // namespace rapi

extern "C" {
using CeRapiInitExFunction = rapi::HRESULT (*)(rapi::RAPIINIT* init);
using CeCreateFileFunction = rapi::HANDLE (*)(rapi::LPCWSTR name, rapi::DWORD access,
                                              rapi::DWORD shareMode, void* security,
                                              rapi::DWORD disposition, rapi::DWORD flags,
                                              rapi::HANDLE templateFile);
using CeRapiUninitFunction = rapi::HRESULT (*)();
using CeCreateDirectoryFunction = rapi::BOOL (*)(rapi::LPCWSTR name, void* security);
using CeSetFileAttributesFunction = rapi::BOOL (*)(rapi::LPCWSTR name, rapi::DWORD attributes);
using CeGetLastErrorFunction = rapi::DWORD (*)();
using CeWriteFileFunction = rapi::BOOL (*)(rapi::HANDLE file, const void* data,
                                           rapi::DWORD toWrite, rapi::DWORD* written,
                                           void* overlapped);
using CeCloseHandleFunction = rapi::BOOL (*)(rapi::HANDLE handle);
using CeCreateProcessFunction = rapi::BOOL (*)(rapi::LPCWSTR application,
                                               rapi::LPCWSTR commandLine, void* processSecurity,
                                               void* threadSecurity, rapi::BOOL inheritHandles,
                                               rapi::DWORD creationFlags, void* environment,
                                               rapi::LPWSTR currentDirectory, void* startupInfo,
                                               rapi::PROCESS_INFORMATION* information);
using CeGetFileSizeFunction = rapi::DWORD (*)(rapi::HANDLE file, rapi::DWORD* sizeHigh);
using CeReadFileFunction = rapi::BOOL (*)(rapi::HANDLE file, void* buffer, rapi::DWORD toRead,
                                          rapi::DWORD* read, void* overlapped);
using CeDeleteFileFunction = rapi::BOOL (*)(rapi::LPCWSTR name);
// The length of the path written (without its NUL), 0 on failure.
using CeGetSpecialFolderPathFunction = rapi::DWORD (*)(int folder, rapi::DWORD size,
                                                       rapi::LPWSTR buffer);
// Non-zero on success.
using CeSHCreateShortcutFunction = rapi::DWORD (*)(rapi::LPWSTR shortcut, rapi::LPWSTR target);
using CeFindFirstFileFunction = rapi::HANDLE (*)(rapi::LPCWSTR pattern, rapi::CE_FIND_DATA* data);
using CeFindNextFileFunction = rapi::BOOL (*)(rapi::HANDLE search, rapi::CE_FIND_DATA* data);
using CeGetFileAttributesFunction = rapi::DWORD (*)(rapi::LPCWSTR name);
// Optional: fails with error 183 when the new name exists.
using CeMoveFileFunction = rapi::BOOL (*)(rapi::LPCWSTR existingName, rapi::LPCWSTR newName);
}
