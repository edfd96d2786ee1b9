/*
 * Loads the Remote API client library with dlopen and resolves its entry points into one
 * process-wide RemoteApiTable, all guarded by a single mutex. RemoteApi loads lazily on the first
 * call when no load has been attempted yet, and hands out a copy of the table. LoadRemoteApi
 * forces a fresh load, using the path set by SetRemoteApiLibrary. Each loaded module is kept and
 * never closed, so function pointers copied earlier stay callable.
 */
#include "tools/device_link/RemoteApi.h"

#include <dlfcn.h>

#include <mutex>
#include <vector>

#include "common/debug/Log.h"
#include "quorvalib/platform/ProgramFile.h"

TOV_DEFINE_LOG_CHANNEL(RemoteApi);

namespace {

// The loaded libraries; only the last one's entries are in the table. None is ever unloaded,
// not even at exit: a connector on another thread may still be calling into it.
struct Loaded {
    // Guards every field below; all the public functions take it before touching the table.
    std::mutex lock;
    // Set even when a load fails, so RemoteApi does not retry on each call; only LoadRemoteApi
    // loads again.
    bool attempted = false;
    RemoteApiTable table;
    std::string libraryPath;
    std::vector<void*> modules;
};

Loaded& TheLoaded() {
    static Loaded loaded;
    return loaded;
}

void* OpenLibrary(const std::string& configured) {
    // A configured path is the only place tried: there is no fallback search when it fails to
    // open.
    if (!configured.empty()) return dlopen(configured.c_str(), RTLD_NOW | RTLD_LOCAL);
    const std::string folder = quorvalib::platform::ProgramDirectory();
    if (!folder.empty()) {
        const std::string beside = folder + "/" + rapi::kLibraryName;
        if (void* module = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    }
    // The bare name lets dlopen search the usual library path.
    return dlopen(rapi::kLibraryName, RTLD_NOW | RTLD_LOCAL);
}

template <typename Function>
void Resolve(void* module, const char* name, Function& entry) {
    // A name that does not resolve leaves the entry null, and Complete then reports the table
    // incomplete.
    entry = reinterpret_cast<Function>(dlsym(module, name));
}

void LoadLocked(Loaded& loaded) {
    loaded.attempted = true;
    // Clears the table first, so a failed reload leaves an empty table instead of entries from an
    // older library.
    loaded.table = RemoteApiTable();
    void* module = OpenLibrary(loaded.libraryPath);
    if (!module) {
        TOV_LOG_WARNING(RemoteApi, "LoadRemoteApi: the Remote API library is missing: %s",
                        dlerror());
        return;
    }
    // Kept, never passed to dlclose, because copies of the table may still point into this module.
    loaded.modules.push_back(module);
    RemoteApiTable& t = loaded.table;
    Resolve(module, "CeRapiInitEx", t.CeRapiInitEx);
    Resolve(module, "CeCreateFile", t.CeCreateFile);
    Resolve(module, "CeRapiUninit", t.CeRapiUninit);
    Resolve(module, "CeCreateDirectory", t.CeCreateDirectory);
    Resolve(module, "CeSetFileAttributes", t.CeSetFileAttributes);
    Resolve(module, "CeGetLastError", t.CeGetLastError);
    Resolve(module, "CeWriteFile", t.CeWriteFile);
    Resolve(module, "CeCloseHandle", t.CeCloseHandle);
    Resolve(module, "CeCreateProcess", t.CeCreateProcess);
    Resolve(module, "CeGetFileSize", t.CeGetFileSize);
    Resolve(module, "CeReadFile", t.CeReadFile);
    Resolve(module, "CeDeleteFile", t.CeDeleteFile);
    Resolve(module, "CeGetSpecialFolderPath", t.CeGetSpecialFolderPath);
    Resolve(module, "CeSHCreateShortcut", t.CeSHCreateShortcut);
    Resolve(module, "CeFindFirstFile", t.CeFindFirstFile);
    Resolve(module, "CeFindNextFile", t.CeFindNextFile);
    Resolve(module, "CeGetFileAttributes", t.CeGetFileAttributes);
    Resolve(module, "CeMoveFile", t.CeMoveFile);
    // A partial table is kept and still handed out; callers check Complete or IsRemoteApiAvailable
    // before using it.
    if (!t.Complete()) {
        TOV_LOG_WARNING(RemoteApi, "LoadRemoteApi: the Remote API library lacks entry points");
    }
}

}  // namespace

// Checks only the first 14 entries; the find, attribute and move entries may be null in a complete
// table.
bool RemoteApiTable::Complete() const {
    return CeRapiInitEx && CeCreateFile && CeRapiUninit && CeCreateDirectory &&
           CeSetFileAttributes && CeGetLastError && CeWriteFile && CeCloseHandle &&
           CeCreateProcess && CeGetFileSize && CeReadFile && CeDeleteFile &&
           CeGetSpecialFolderPath && CeSHCreateShortcut;
}

void LoadRemoteApi() {
    Loaded& loaded = TheLoaded();
    std::lock_guard guard(loaded.lock);
    LoadLocked(loaded);
}

RemoteApiTable RemoteApi() {
    Loaded& loaded = TheLoaded();
    std::lock_guard guard(loaded.lock);
    if (!loaded.attempted) LoadLocked(loaded);
    return loaded.table;
}

bool IsRemoteApiAvailable() { return RemoteApi().Complete(); }

void SetRemoteApiLibrary(const std::string& path) {
    Loaded& loaded = TheLoaded();
    std::lock_guard guard(loaded.lock);
    loaded.libraryPath = path;
}
