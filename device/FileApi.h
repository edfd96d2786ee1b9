#pragma once

// Files of the device: Win32 handles and the C library's wide-character streams, over the
// device root of the current device.

#include <sys/stat.h>

#include <cstdio>

#include "device/CeTypes.h"

namespace device {

// Sharing is not enforced. A folder cannot be opened as a file (ERROR_ACCESS_DENIED).
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, void* security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD toWrite, DWORD* written, void* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
// Any device handle: files, card enumerations, processes and threads.
BOOL CloseHandle(HANDLE handle);
BOOL DeleteFileW(LPCWSTR name);
// Renames a file or folder; fails with ERROR_ALREADY_EXISTS when the new name exists (nothing is
// replaced), ERROR_FILE_NOT_FOUND when the existing one does not.
BOOL MoveFileW(LPCWSTR existingName, LPCWSTR newName);
// INVALID_FILE_ATTRIBUTES (0xFFFFFFFF) when the path does not exist. A file without any write
// permission bit is FILE_ATTRIBUTE_READONLY: it cannot be opened for writing or deleted.
DWORD GetFileAttributesW(LPCWSTR name);
// FILE_ATTRIBUTE_READONLY clears the write bits (as chmod a-w); without it the owner may write
// again. Other attributes are accepted and not kept.
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes);
// The attributes of a file of the host as the device shows them.
DWORD AttributesOf(const struct stat& info);
BOOL CreateDirectoryW(LPCWSTR name, void* security);

// The C library's stream over a device file, closed with fclose. The mode is the usual one
// ("rb", "wb", "r+b", "ab", ...). Null with the last error set on failure.
std::FILE* _wfopen(LPCWSTR name, LPCWSTR mode);


}  // namespace device
