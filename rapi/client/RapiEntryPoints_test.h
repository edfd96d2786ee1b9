#pragma once

// The entry points of librapi.so the library's tests call directly (linked, not loaded).

#include "rapi/client/RapiApi.h"

extern "C" {
rapi::HRESULT CeRapiInitEx(rapi::RAPIINIT* init);
rapi::HRESULT CeRapiUninit();
rapi::DWORD CeGetLastError();
rapi::HANDLE CeCreateFile(rapi::LPCWSTR name, rapi::DWORD access, rapi::DWORD shareMode, void*,
                          rapi::DWORD disposition, rapi::DWORD flags, rapi::HANDLE);
rapi::BOOL CeWriteFile(rapi::HANDLE file, const void* data, rapi::DWORD toWrite,
                       rapi::DWORD* written, void*);
rapi::BOOL CeCloseHandle(rapi::HANDLE handle);
rapi::DWORD CeGetFileAttributes(rapi::LPCWSTR name);
}
