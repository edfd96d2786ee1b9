// The exported entry points of librapi.so (RapiApi.h).

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rapi/client/ClientSession.h"
#include "rapi/client/ClientSettings.h"
#include "rapi/client/RapiApi.h"

// C linkage and default visibility make the entry points resolvable by their plain names once the
// library is loaded at run time.
#define RAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace rapi {
namespace {

using device::FALSE;
using device::TRUE;

// The calls below set this per thread, and CeGetLastError reads it back. Each thread therefore
// sees only the error of its own last call.
thread_local DWORD t_lastError = device::ERROR_SUCCESS;

// The calling thread's event for CeRapiInitEx; closed when the thread ends.
class ThreadEvent {
public:
    // The descriptor is made on the first Set of the thread and closed here when the thread ends.
    ~ThreadEvent() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Each call adds 1 to the eventfd counter, and nothing ever reads the counter back. The
    // descriptor therefore stays readable, and poll in WaitRapiEvent does not clear it. Every
    // CeRapiInitEx on a thread returns this same descriptor.
    HANDLE Set() {
        if (fd_ < 0) fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof(one));
        return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_));
    }

private:
    int fd_ = -1;
};
thread_local ThreadEvent t_event;

// Holding the session by shared_ptr keeps a connection alive for as long as a handle of it is
// registered, even after the thread has moved to another connection. `number` is the server's own
// handle number.
struct RemoteHandle {
    std::shared_ptr<ClientSession> session;
    uint32_t number = 0;
};

// The process's connections and handles.
struct Registry {
    std::mutex lock;
    std::vector<std::shared_ptr<ClientSession>> sessions;  // in order of connection
    std::map<uintptr_t, RemoteHandle> handles;
    uintptr_t nextHandle = 0x1000;
};

Registry& TheRegistry() {
    // A function-local static is built on first use, with thread-safe initialisation.
    static Registry registry;
    return registry;
}

// The thread only observes its connection; the registry and handles own it. Once both drop it,
// lock() yields null, and SessionForPaths falls back to the connection made last in the process.
thread_local std::weak_ptr<ClientSession> t_session;

std::shared_ptr<ClientSession> SessionForPaths() {
    if (auto own = t_session.lock()) return own;
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    return registry.sessions.empty() ? nullptr : registry.sessions.back();
}

// The session passed in becomes the one every later call on this handle goes through.
HANDLE AddHandle(std::shared_ptr<ClientSession> session, uint32_t number) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    const uintptr_t value = registry.nextHandle++;
    registry.handles[value] = {std::move(session), number};
    return reinterpret_cast<HANDLE>(value);
}

// Copies the entry under the lock, so the caller keeps the session alive even if another thread
// closes the handle meanwhile.
bool FindHandle(HANDLE handle, RemoteHandle& out) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    const auto found = registry.handles.find(reinterpret_cast<uintptr_t>(handle));
    if (found == registry.handles.end()) return false;
    out = found->second;
    return true;
}

// Every request starts with the operation as a U16 followed by a zero U16; the callers append the
// arguments after these.
WireWriter Request(Op op) {
    WireWriter request;
    request.U16(static_cast<uint16_t>(op)).U16(0);
    return request;
}

// Sends a request; false (last error set) when no answer came. The last error is the server's.
bool Call(const std::shared_ptr<ClientSession>& session, const WireWriter& request,
          CallAnswer& answer) {
    // A null session, meaning there is no connection in the process, reports the same error as a
    // lost connection.
    if (!session || !session->Call(request, answer)) {
        t_lastError = ERROR_DEVICE_NOT_CONNECTED;
        return false;
    }
    // This is set on success too, so after a call that the server answered, the thread sees the
    // server's error value.
    t_lastError = answer.error;
    return true;
}

// The body is the path text, followed by `extra` as a U32 when it is given; CeSetFileAttributes
// passes the attributes this way.
bool PathCall(Op op, LPCWSTR path, CallAnswer& answer, const uint32_t* extra = nullptr) {
    if (!path) {
        t_lastError = device::ERROR_INVALID_PARAMETER;
        return false;
    }
    WireWriter request = Request(op);
    request.Text(std::u16string_view(path));
    if (extra) request.U32(*extra);
    return Call(SessionForPaths(), request, answer);
}

// Zeroing the structure first leaves every field that is not filled below at zero. Each 64-bit
// time is split into its low and high halves: 0x0000000100000002 gives low 2 and high 1. Names
// longer than MAX_PATH-1 units are cut off there, so the NUL always fits.
void FillFindData(const FindEntry& entry, CE_FIND_DATA* data) {
    *data = CE_FIND_DATA{};
    data->dwFileAttributes = entry.attributes;
    data->ftCreationTime = {static_cast<DWORD>(entry.creationTime),
                            static_cast<DWORD>(entry.creationTime >> 32)};
    data->ftLastAccessTime = {static_cast<DWORD>(entry.accessTime),
                              static_cast<DWORD>(entry.accessTime >> 32)};
    data->ftLastWriteTime = {static_cast<DWORD>(entry.writeTime),
                             static_cast<DWORD>(entry.writeTime >> 32)};
    data->nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(entry.size);
    data->dwOID = entry.objectId;
    const size_t units = std::min<size_t>(entry.name.size(), device::MAX_PATH - 1);
    std::copy_n(entry.name.data(), units, data->cFileName);
    data->cFileName[units] = 0;
}

}  // namespace
}  // namespace rapi

using namespace rapi;

// The return value only reports bad arguments; whether the connection came up is reported in
// hrRapiInit. The settings are read again on each call, so a changed address makes a new
// connection instead of sharing the old one.
RAPI_EXPORT HRESULT CeRapiInitEx(RAPIINIT* init) {
    if (!init || init->cbSize != sizeof(RAPIINIT)) return RAPI_E_INVALIDARG;
    // Setting failure first means that each path not reaching success leaves hrRapiInit failed.
    init->hrRapiInit = RAPI_E_FAIL;
    Registry& registry = TheRegistry();
    const ClientSettings settings = LoadClientSettings();
    if (auto own = t_session.lock();
        own && own->Alive() && own->Address() == settings.address) {
        std::lock_guard guard(registry.lock);
        // The count is changed under the registry lock, because CeRapiUninit on another thread may
        // decrement this same session.
        ++own->initCount;
        init->hrRapiInit = RAPI_S_OK;
    } else {
        std::string error;
        // Connecting runs outside the registry lock, so other threads are not held up for the
        // connect timeout.
        auto session = ClientSession::Connect(settings.address, settings.keyFile, error);
        std::lock_guard guard(registry.lock);
        // Connections that ended are forgotten, with their handles.
        std::vector<std::shared_ptr<ClientSession>> ended;
        // Broken connections are collected first and erased afterwards, which avoids erasing from
        // the vector while iterating it. Their handles go too, so later calls on those handles
        // fail with ERROR_INVALID_HANDLE rather than the not-connected error.
        for (const auto& known : registry.sessions) {
            if (known->Broken()) ended.push_back(known);
        }
        for (const auto& gone : ended) {
            std::erase(registry.sessions, gone);
            std::erase_if(registry.handles,
                          [&](const auto& item) { return item.second.session == gone; });
        }
        if (session) {
            registry.sessions.push_back(session);
            // A live connection to another address stays registered, with its own count; the
            // thread simply stops using it for path calls.
            t_session = session;
            init->hrRapiInit = RAPI_S_OK;
        } else {
            // On failure the thread's previous connection, if any, stays as it was.
            t_lastError = ERROR_DEVICE_NOT_CONNECTED;
        }
    }
    // The attempt has ended when the call returns; the event says so at once.
    init->heRapiInit = t_event.Set();
    return RAPI_S_OK;
}

// Uninitialisation is counted: after two CeRapiInitEx calls sharing a connection, the first call
// here only lowers initCount from 2 to 1. The second call closes the connection and forgets its
// handles. It returns RAPI_E_FAIL only when the process has no connection at all.
RAPI_EXPORT HRESULT CeRapiUninit() {
    Registry& registry = TheRegistry();
    std::shared_ptr<ClientSession> own = t_session.lock();
    std::lock_guard guard(registry.lock);
    if (!own) {
        // Not made on this thread: the connection made last in the process.
        if (registry.sessions.empty()) return RAPI_E_FAIL;
        own = registry.sessions.back();
    }
    if (--own->initCount > 0) return RAPI_S_OK;
    own->Close();
    std::erase(registry.sessions, own);
    std::erase_if(registry.handles, [&](const auto& item) { return item.second.session == own; });
    // `own` may have come from the registry rather than from this thread, so the thread's pointer
    // is cleared only when it names the same session.
    if (t_session.lock() == own) t_session.reset();
    return RAPI_S_OK;
}

RAPI_EXPORT DWORD CeGetLastError() { return t_lastError; }

// The security and template arguments are ignored. The request carries access, share mode,
// disposition and flags, followed by the name. A nonzero result means success, and the answer's
// first U32 is then the server's handle number.
RAPI_EXPORT HANDLE CeCreateFile(LPCWSTR name, DWORD access, DWORD shareMode, void*,
                                DWORD disposition, DWORD flags, HANDLE) {
    if (!name) {
        t_lastError = device::ERROR_INVALID_PARAMETER;
        return device::INVALID_HANDLE_VALUE;
    }
    WireWriter request = Request(Op::CreateFile);
    request.U32(access).U32(shareMode).U32(disposition).U32(flags).Text(std::u16string_view(name));
    const auto session = SessionForPaths();
    CallAnswer answer;
    uint32_t number = 0;
    if (!Call(session, request, answer) || !answer.result ||
        !WireReader(answer.fields).U32(number)) {
        return device::INVALID_HANDLE_VALUE;
    }
    return AddHandle(session, number);
}

// Reads in requests of at most kMaxDataChunk bytes each, and a toRead of 0 sends nothing and
// returns TRUE. *read grows after each chunk, so a later failure still reports the bytes already
// copied. An answer larger than the request is rejected before anything is copied, so the buffer
// is never overrun.
RAPI_EXPORT BOOL CeReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void*) {
    if (read) *read = 0;
    RemoteHandle remote;
    if (!FindHandle(file, remote)) {
        t_lastError = device::ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (!buffer && toRead > 0) {
        t_lastError = device::ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    DWORD done = 0;
    while (done < toRead) {
        const uint32_t chunk = std::min<uint32_t>(toRead - done, kMaxDataChunk);
        WireWriter request = Request(Op::ReadFile);
        request.U32(remote.number).U32(chunk);
        CallAnswer answer;
        std::span<const std::byte> data;
        if (!Call(remote.session, request, answer)) return FALSE;
        WireReader in(answer.fields);
        if (!in.Bytes(data) || data.size() > chunk) {
            t_lastError = device::ERROR_READ_FAULT;
            return FALSE;
        }
        std::memcpy(static_cast<std::byte*>(buffer) + done, data.data(), data.size());
        done += static_cast<DWORD>(data.size());
        if (read) *read = done;
        // Data the server sent together with a failure is kept and counted before FALSE is
        // returned with the server's error.
        if (!answer.result) return FALSE;
        // A short chunk ends the loop with TRUE: for a toRead of three chunks where the second
        // comes back half full, the third is never asked for.
        if (data.size() < chunk) break;  // end of file
    }
    return TRUE;
}

RAPI_EXPORT BOOL CeWriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* written,
                             void*) {
    if (written) *written = 0;
    RemoteHandle remote;
    if (!FindHandle(file, remote)) {
        t_lastError = device::ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (!data && toWrite > 0) {
        t_lastError = device::ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    DWORD done = 0;
    // The do-while sends one empty write even when toWrite is 0. That write still reports the
    // failure of an earlier write to the handle. *written counts bytes handed to the session, not
    // bytes the device has confirmed.
    do {
        const uint32_t chunk = std::min<uint32_t>(toWrite - done, kMaxDataChunk);
        // The device's answer comes later; a failure shows on the next write or the close.
        uint32_t error = 0;
        if (!remote.session->WriteBehind(
                remote.number, std::span(static_cast<const std::byte*>(data) + done, chunk),
                error)) {
            // A lost connection reports the not-connected error; otherwise the error is that of an
            // earlier failed write to this handle.
            t_lastError = remote.session->Broken() ? ERROR_DEVICE_NOT_CONNECTED : error;
            return FALSE;
        }
        done += chunk;
        if (written) *written = done;
    } while (done < toWrite);
    // No answer has arrived to take the error from, so success is set explicitly.
    t_lastError = device::ERROR_SUCCESS;
    return TRUE;
}

// The handle is taken out of the registry under the lock before the server is asked. It is
// therefore forgotten even when the server's close fails, and other threads can no longer use it.
RAPI_EXPORT BOOL CeCloseHandle(HANDLE handle) {
    RemoteHandle remote;
    {
        Registry& registry = TheRegistry();
        std::lock_guard guard(registry.lock);
        const auto found = registry.handles.find(reinterpret_cast<uintptr_t>(handle));
        if (found == registry.handles.end()) {
            t_lastError = device::ERROR_INVALID_HANDLE;
            return FALSE;
        }
        remote = std::move(found->second);
        registry.handles.erase(found);
    }
    WireWriter request = Request(Op::CloseHandle);
    request.U32(remote.number);
    CallAnswer answer;
    const bool closed = Call(remote.session, request, answer) && answer.result;
    // A write still unconfirmed when the handle is closed fails the close.
    if (uint32_t error = 0; remote.session->TakeWriteFailure(remote.number, error)) {
        t_lastError = error;
        return FALSE;
    }
    return closed ? TRUE : FALSE;
}

// The answer carries the low and then the high half of the size. On any failure *sizeHigh is left
// untouched and INVALID_FILE_SIZE is returned.
RAPI_EXPORT DWORD CeGetFileSize(HANDLE file, DWORD* sizeHigh) {
    RemoteHandle remote;
    if (!FindHandle(file, remote)) {
        t_lastError = device::ERROR_INVALID_HANDLE;
        return device::INVALID_FILE_SIZE;
    }
    WireWriter request = Request(Op::GetFileSize);
    request.U32(remote.number);
    CallAnswer answer;
    uint32_t low = device::INVALID_FILE_SIZE, high = 0;
    if (!Call(remote.session, request, answer)) return device::INVALID_FILE_SIZE;
    WireReader in(answer.fields);
    if (!in.U32(low) || !in.U32(high)) return device::INVALID_FILE_SIZE;
    if (sizeHigh) *sizeHigh = high;
    return low;
}

RAPI_EXPORT BOOL CeDeleteFile(LPCWSTR name) {
    CallAnswer answer;
    return PathCall(Op::DeleteFile, name, answer) && answer.result ? TRUE : FALSE;
}

RAPI_EXPORT BOOL CeCreateDirectory(LPCWSTR name, void*) {
    CallAnswer answer;
    return PathCall(Op::CreateDirectory, name, answer) && answer.result ? TRUE : FALSE;
}

RAPI_EXPORT DWORD CeGetFileAttributes(LPCWSTR name) {
    CallAnswer answer;
    // The server's result is passed back as the attributes, unchanged.
    return PathCall(Op::GetFileAttributes, name, answer) ? answer.result
                                                         : device::INVALID_FILE_ATTRIBUTES;
}

RAPI_EXPORT BOOL CeSetFileAttributes(LPCWSTR name, DWORD attributes) {
    CallAnswer answer;
    return PathCall(Op::SetFileAttributes, name, answer, &attributes) && answer.result ? TRUE
                                                                                      : FALSE;
}

RAPI_EXPORT BOOL CeCreateProcess(LPCWSTR application, LPCWSTR commandLine, void* processSecurity,
                                 void* threadSecurity, BOOL inheritHandles, DWORD creationFlags,
                                 void* environment, LPWSTR currentDirectory, void* startupInfo,
                                 PROCESS_INFORMATION* information) {
    // Only the application and the command line are supported. Any other non-null or nonzero
    // argument is refused with ERROR_INVALID_PARAMETER before anything is sent.
    if (!application || processSecurity || threadSecurity || inheritHandles || creationFlags ||
        environment || currentDirectory || startupInfo) {
        t_lastError = device::ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    WireWriter request = Request(Op::CreateProcess);
    request.Text(std::u16string_view(application))
        .Text(commandLine ? std::u16string_view(commandLine) : std::u16string_view());
    const auto session = SessionForPaths();
    CallAnswer answer;
    if (!Call(session, request, answer) || !answer.result) return FALSE;
    uint32_t process = 0, thread = 0, processId = 0, threadId = 0;
    WireReader in(answer.fields);
    // The answer holds the process and thread handle numbers, followed by their ids.
    if (!in.U32(process) || !in.U32(thread) || !in.U32(processId) || !in.U32(threadId)) {
        return FALSE;
    }
    const HANDLE processHandle = AddHandle(session, process);
    const HANDLE threadHandle = AddHandle(session, thread);
    if (information) {
        *information = {processHandle, threadHandle, processId, threadId};
    } else {
        // Nobody can close them: release them on the device at once.
        CeCloseHandle(processHandle);
        CeCloseHandle(threadHandle);
    }
    return TRUE;
}

// The answer carries the search handle number and then the first entry. A pattern with no match
// fails with the server's error, and no handle is registered.
RAPI_EXPORT HANDLE CeFindFirstFile(LPCWSTR pattern, CE_FIND_DATA* data) {
    if (!pattern || !data) {
        t_lastError = device::ERROR_INVALID_PARAMETER;
        return device::INVALID_HANDLE_VALUE;
    }
    WireWriter request = Request(Op::FindFirstFile);
    request.Text(std::u16string_view(pattern));
    const auto session = SessionForPaths();
    CallAnswer answer;
    uint32_t number = 0;
    FindEntry entry;
    if (!Call(session, request, answer) || !answer.result) return device::INVALID_HANDLE_VALUE;
    WireReader in(answer.fields);
    if (!in.U32(number) || !in.Entry(entry)) return device::INVALID_HANDLE_VALUE;
    FillFindData(entry, data);
    return AddHandle(session, number);
}

RAPI_EXPORT BOOL CeFindNextFile(HANDLE search, CE_FIND_DATA* data) {
    RemoteHandle remote;
    // A null `data` reports ERROR_INVALID_PARAMETER, even when the handle is also unknown.
    if (!FindHandle(search, remote) || !data) {
        t_lastError = data ? device::ERROR_INVALID_HANDLE : device::ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    WireWriter request = Request(Op::FindNextFile);
    request.U32(remote.number);
    CallAnswer answer;
    FindEntry entry;
    if (!Call(remote.session, request, answer) || !answer.result ||
        !WireReader(answer.fields).Entry(entry)) {
        return FALSE;
    }
    FillFindData(entry, data);
    return TRUE;
}

RAPI_EXPORT DWORD CeGetSpecialFolderPath(int folder, DWORD size, LPWSTR buffer) {
    WireWriter request = Request(Op::GetSpecialFolderPath);
    request.U32(static_cast<uint32_t>(folder));
    CallAnswer answer;
    std::u16string path;
    if (!Call(SessionForPaths(), request, answer) || !answer.result ||
        !WireReader(answer.fields).Text(path)) {
        return 0;
    }
    // `size` counts units including the NUL: a path of 10 units needs a size of at least 11. A
    // smaller buffer gets nothing written, and the call returns 0.
    if (!buffer || size <= path.size()) {
        t_lastError = device::ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}

RAPI_EXPORT BOOL CeMoveFile(LPCWSTR existingName, LPCWSTR newName) {
    if (!existingName || !newName) {
        t_lastError = device::ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    WireWriter request = Request(Op::MoveFile);
    // The existing name is sent first, then the new one.
    request.Text(std::u16string_view(existingName)).Text(std::u16string_view(newName));
    CallAnswer answer;
    return Call(SessionForPaths(), request, answer) && answer.result ? TRUE : FALSE;
}

RAPI_EXPORT DWORD CeSHCreateShortcut(LPWSTR shortcut, LPWSTR target) {
    if (!shortcut || !target) {
        t_lastError = device::ERROR_INVALID_PARAMETER;
        return 0;
    }
    WireWriter request = Request(Op::CreateShortcut);
    request.Text(std::u16string_view(shortcut)).Text(std::u16string_view(target));
    CallAnswer answer;
    // The server's result is narrowed to 1 or 0.
    return Call(SessionForPaths(), request, answer) && answer.result ? 1 : 0;
}
