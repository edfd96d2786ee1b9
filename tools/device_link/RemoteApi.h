#pragma once

// The process-wide table of Remote API entry points, from the client library (librapi.so)
// loaded by name at run time: the program's folder first, then the usual library path. A
// missing library, or one that lacks an entry point of 1 to 14, makes the device unavailable.

#include <string>

#include "rapi/client/RapiApi.h"

struct RemoteApiTable {
    CeRapiInitExFunction CeRapiInitEx = nullptr;                      // 1
    CeCreateFileFunction CeCreateFile = nullptr;                      // 2
    CeRapiUninitFunction CeRapiUninit = nullptr;                      // 3
    CeCreateDirectoryFunction CeCreateDirectory = nullptr;            // 4
    CeSetFileAttributesFunction CeSetFileAttributes = nullptr;        // 5
    CeGetLastErrorFunction CeGetLastError = nullptr;                  // 6
    CeWriteFileFunction CeWriteFile = nullptr;                        // 7
    CeCloseHandleFunction CeCloseHandle = nullptr;                    // 8
    CeCreateProcessFunction CeCreateProcess = nullptr;                // 9
    CeGetFileSizeFunction CeGetFileSize = nullptr;                    // 10
    CeReadFileFunction CeReadFile = nullptr;                          // 11
    CeDeleteFileFunction CeDeleteFile = nullptr;                      // 12
    CeGetSpecialFolderPathFunction CeGetSpecialFolderPath = nullptr;  // 13
    CeSHCreateShortcutFunction CeSHCreateShortcut = nullptr;          // 14
    CeFindFirstFileFunction CeFindFirstFile = nullptr;                // 15
    CeFindNextFileFunction CeFindNextFile = nullptr;                  // 16
    CeGetFileAttributesFunction CeGetFileAttributes = nullptr;        // 17
    CeMoveFileFunction CeMoveFile = nullptr;                          // 18, optional

    // Entries 1 to 14 are all there.
    bool Complete() const;
};

// Records that a load was attempted, then loads the library and resolves the 18 entry points
// (one that does not resolve stays empty). A library loaded before stays loaded while a
// connector may still call it; the last one is released at exit.
void LoadRemoteApi();
// Entries 1 to 14 are resolved; loads first when no load was attempted yet.
bool IsRemoteApiAvailable();
// A copy of the table (loads first when no load was attempted yet).
RemoteApiTable RemoteApi();

// The library file LoadRemoteApi loads instead of searching by name (empty: search again).
// For tests and for front ends that are told where the library is.
void SetRemoteApiLibrary(const std::string& path);
