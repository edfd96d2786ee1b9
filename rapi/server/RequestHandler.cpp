/*
 * Serves one connection's requests against the device. Handle reads the op and flags, _Run parses
 * that op's fields, calls the matching device function and sets the result, error and answer
 * fields, and Handle writes them back in that order. Objects a request creates (files, processes,
 * threads, searches) are kept in a numbered table owned by this handler. _Room checks the
 * ServerLimits before anything is created, _Add and _Release keep the per-kind counters and the
 * search byte total in step, and _Find returns an entry only for the kind asked. The destructor
 * releases whatever the client left open.
 */
#include "rapi/server/RequestHandler.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "common/debug/Log.h"
#include "device/FileApi.h"
#include "device/LibraryApi.h"
#include "device/ProcessApi.h"
#include "device/SystemApi.h"
#include "device/Utf16.h"

TOV_DEFINE_LOG_CHANNEL(RapiRequest);

namespace rapi {
namespace {

using device::DWORD;

// The special folders a navigator has (CSIDL numbers).
const char16_t* SpecialFolder(uint32_t id) {
    // An id outside these cases gives nullptr, which GetSpecialFolderPath answers with
    // ERROR_INVALID_PARAMETER.
    switch (id) {
        case 0x02: return u"\\Windows\\Start Menu\\Programs";
        case 0x05: return u"\\My Documents";
        case 0x06: return u"\\Windows\\Favorites";
        case 0x07: return u"\\Windows\\StartUp";
        case 0x08: return u"\\Windows\\Recent";
        case 0x0B: return u"\\Windows\\Start Menu";
        case 0x10: return u"\\Windows\\Desktop";
        case 0x14: return u"\\Windows\\Fonts";
        default: return nullptr;
    }
}

// Paths are passed on as NUL-terminated c_str(), so a path with an embedded NUL is refused
// beforehand.
bool HasNul(std::u16string_view text) { return text.find(u'\0') != std::u16string_view::npos; }

}  // namespace

std::string EscapeForLog(std::u16string_view text) {
    const std::string utf8 = device::ToUtf8(text);
    std::string escaped;
    escaped.reserve(utf8.size());
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Control bytes and DEL become "\\x" plus two hex digits, so a newline (0x0a) is written
        // as \x0a. Bytes from 0x80 up pass unchanged, so UTF-8 letters stay as they are.
        if (byte < 0x20 || byte == 0x7F) {
            static constexpr char kDigits[] = "0123456789abcdef";
            escaped += "\\x";
            escaped += kDigits[byte >> 4];
            escaped += kDigits[byte & 0xF];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

RequestHandler::RequestHandler(std::shared_ptr<const device::DeviceRoot> root,
                               ServerLimits limits)
    : root_(std::move(root)), limits_(limits) {}

RequestHandler::~RequestHandler() {
    // Every file, process, thread and search still in the table is closed when the connection's
    // handler goes away.
    for (auto& [number, entry] : handles_) {
        _Release(entry);
    }
}

void RequestHandler::_Release(Entry& entry) {
    // Counters drop only while the entry still holds its object, and the object is cleared below,
    // so releasing the same entry again changes nothing.
    if (entry.kind == Entry::Kind::File && entry.device) --files_;
    if (entry.kind == Entry::Kind::Search && entry.search) {
        --searches_;
        // Subtracts the same Bytes() that _Add added, since a search never changes that value
        // after Start.
        searchBytes_ -= entry.search->Bytes();
    }
    if (entry.device) {
        device::CloseHandle(entry.device);
        entry.device = nullptr;
    }
    entry.search.reset();
}

bool RequestHandler::_Room(Entry::Kind kind, size_t count, uint32_t& error) const {
    // count is the number of entries the request will add: 2 for CreateProcess, one for its
    // process and one for its thread. Process and thread entries are bounded only by maxHandles.
    // For example, with maxHandles 10 and 9 entries held, CreateProcess is refused while one
    // CreateFile still fits if maxFiles allows it.
    const bool room = handles_.size() + count <= limits_.maxHandles &&
                      (kind != Entry::Kind::File || files_ + count <= limits_.maxFiles) &&
                      (kind != Entry::Kind::Search || searches_ + count <= limits_.maxSearches);
    if (!room) error = ERROR_TOO_MANY_OPEN_FILES;
    return room;
}

uint32_t RequestHandler::_Add(Entry entry) {
    if (entry.kind == Entry::Kind::File) ++files_;
    if (entry.kind == Entry::Kind::Search) {
        ++searches_;
        searchBytes_ += entry.search->Bytes();
    }
    // Numbers are unique across the server's connections and not reused (until 2^32 handles
    // later), so neither a stale handle nor one of another connection reaches an object.
    static std::atomic<uint32_t> next{1};
    uint32_t number = 0;
    do {
        number = next.fetch_add(1, std::memory_order_relaxed);
    } while (number == 0 || number == 0xFFFFFFFF || handles_.count(number));
    handles_.emplace(number, std::move(entry));
    return number;
}

RequestHandler::Entry* RequestHandler::_Find(uint32_t handle, Entry::Kind kind) {
    const auto found = handles_.find(handle);
    // An entry of another kind counts as unknown, so a search number given to ReadFile gets
    // ERROR_INVALID_HANDLE.
    return found != handles_.end() && found->second.kind == kind ? &found->second : nullptr;
}

std::vector<std::byte> RequestHandler::Handle(std::span<const std::byte> body) {
    WireReader in(body);
    uint16_t op = 0;
    uint16_t flags = 0;
    uint32_t result = 0;
    uint32_t error = device::ERROR_SUCCESS;
    std::u16string path;
    WireWriter fields;
    // A body shorter than four bytes, or one with any flag set, is refused without running. When
    // op could not be read it stays 0, and that is what the log shows.
    if (!in.U16(op) || !in.U16(flags) || flags != 0) {
        error = device::ERROR_INVALID_PARAMETER;  // no flag is defined yet
    } else {
        _Run(op, in, fields, result, error, path);
    }
    TOV_LOG_DEBUG(RapiRequest, "%s '%s': result %u, error %u", OpName(op), EscapeForLog(path),
                  result, error);
    WireWriter answer;
    // Every answer starts with result and error, 8 bytes, even when no fields follow.
    answer.U32(result).U32(error).Raw(fields.Body());
    return answer.Body();
}

void RequestHandler::_Run(uint16_t op, WireReader& in, WireWriter& out, uint32_t& result,
                          uint32_t& error, std::u16string& path) {
    // Cleared first so that an error left by an earlier request cannot be read back as this one's.
    device::SetLastError(device::ERROR_SUCCESS);
    const auto fail = [&](DWORD code) {
        result = 0;
        error = code;
    };
    switch (static_cast<Op>(op)) {
        case Op::CreateFile: {
            uint32_t access = 0, share = 0, disposition = 0, attributes = 0;
            if (!in.U32(access) || !in.U32(share) || !in.U32(disposition) ||
                !in.U32(attributes) || !in.Text(path) || !in.AtEnd()) {
                return fail(device::ERROR_INVALID_PARAMETER);
            }
            if (HasNul(path)) return fail(device::ERROR_INVALID_NAME);
            // Checked before the file is opened, so no file is opened that could not then be kept.
            if (!_Room(Entry::Kind::File, 1, error)) return fail(error);
            const device::HANDLE file = device::CreateFileW(path.c_str(), access, share, nullptr,
                                                            disposition, attributes, nullptr);
            // Read even on success, so the answer carries whatever the device set at that point.
            error = device::GetLastError();
            if (file == device::INVALID_HANDLE_VALUE) return fail(error);
            const uint32_t number = _Add({Entry::Kind::File, file, nullptr});
            result = number != 0;
            out.U32(number);
            return;
        }
        case Op::ReadFile: {
            uint32_t handle = 0, count = 0;
            if (!in.U32(handle) || !in.U32(count) || !in.AtEnd()) {
                return fail(device::ERROR_INVALID_PARAMETER);
            }
            Entry* entry = _Find(handle, Entry::Kind::File);
            if (!entry) return fail(device::ERROR_INVALID_HANDLE);
            // The buffer is capped at kMaxDataChunk whatever count asks for. Asking 16 bytes of a
            // 5-byte file answers result 1 with 5 bytes.
            std::vector<std::byte> data(std::min(count, kMaxDataChunk));
            DWORD read = 0;
            result = device::ReadFile(entry->device, data.data(), static_cast<DWORD>(data.size()),
                                      &read, nullptr);
            error = result ? device::ERROR_SUCCESS : device::GetLastError();
            out.Bytes(std::span(data).first(read));
            return;
        }
        case Op::WriteFile: {
            uint32_t handle = 0;
            std::span<const std::byte> data;
            // The size limit is checked before the handle is looked up, so an oversized write to
            // an unknown handle fails with ERROR_INVALID_PARAMETER.
            if (!in.U32(handle) || !in.Bytes(data) || !in.AtEnd() ||
                data.size() > kMaxDataChunk) {
                return fail(device::ERROR_INVALID_PARAMETER);
            }
            Entry* entry = _Find(handle, Entry::Kind::File);
            if (!entry) return fail(device::ERROR_INVALID_HANDLE);
            DWORD written = 0;
            result = device::WriteFile(entry->device, data.data(),
                                       static_cast<DWORD>(data.size()), &written, nullptr);
            error = result ? device::ERROR_SUCCESS : device::GetLastError();
            out.U32(written);
            return;
        }
        case Op::CloseHandle: {
            uint32_t handle = 0;
            if (!in.U32(handle) || !in.AtEnd()) return fail(device::ERROR_INVALID_PARAMETER);
            const auto found = handles_.find(handle);
            if (found == handles_.end()) return fail(device::ERROR_INVALID_HANDLE);
            // Any kind of entry can be closed; releasing it before the erase keeps the counters
            // right.
            _Release(found->second);
            handles_.erase(found);
            result = 1;
            return;
        }
        case Op::GetFileSize: {
            uint32_t handle = 0;
            if (!in.U32(handle) || !in.AtEnd()) return fail(device::ERROR_INVALID_PARAMETER);
            Entry* entry = _Find(handle, Entry::Kind::File);
            if (!entry) {
                // An unknown handle still answers two fields, with result INVALID_FILE_SIZE, so
                // the answer has the same shape as a success.
                fail(device::ERROR_INVALID_HANDLE);
                result = device::INVALID_FILE_SIZE;
                out.U32(device::INVALID_FILE_SIZE).U32(0);
                return;
            }
            DWORD high = 0;
            const DWORD low = device::GetFileSize(entry->device, &high);
            error = device::GetLastError();
            // result carries only the low 32 bits; the high ones go in the second field.
            result = low;
            out.U32(low).U32(high);
            return;
        }
        case Op::DeleteFile:
        case Op::CreateDirectory:
        case Op::GetFileAttributes: {
            if (!in.Text(path) || !in.AtEnd()) return fail(device::ERROR_INVALID_PARAMETER);
            if (HasNul(path)) return fail(device::ERROR_INVALID_NAME);
            if (static_cast<Op>(op) == Op::DeleteFile) {
                result = device::DeleteFileW(path.c_str());
            } else if (static_cast<Op>(op) == Op::CreateDirectory) {
                result = device::CreateDirectoryW(path.c_str(), nullptr);
            } else {
                // The result here is a set of attribute bits, not a boolean, so failure is
                // recognised by INVALID_FILE_ATTRIBUTES instead of zero.
                result = device::GetFileAttributesW(path.c_str());
                error = result == device::INVALID_FILE_ATTRIBUTES ? device::GetLastError()
                                                                  : device::ERROR_SUCCESS;
                return;
            }
            error = result ? device::ERROR_SUCCESS : device::GetLastError();
            return;
        }
        case Op::SetFileAttributes: {
            uint32_t attributes = 0;
            if (!in.Text(path) || !in.U32(attributes) || !in.AtEnd()) {
                return fail(device::ERROR_INVALID_PARAMETER);
            }
            if (HasNul(path)) return fail(device::ERROR_INVALID_NAME);
            result = device::SetFileAttributesW(path.c_str(), attributes);
            error = result ? device::ERROR_SUCCESS : device::GetLastError();
            return;
        }
        case Op::CreateProcess: {
            std::u16string commandLine;
            // A NUL in the command line counts as a bad parameter, while a NUL in the path counts
            // as a bad name.
            if (!in.Text(path) || !in.Text(commandLine) || !in.AtEnd() || HasNul(commandLine)) {
                return fail(device::ERROR_INVALID_PARAMETER);
            }
            if (HasNul(path)) return fail(device::ERROR_INVALID_NAME);
            // Room is needed for two entries, because a started process adds both its process
            // handle and its thread handle.
            if (!_Room(Entry::Kind::Process, 2, error)) return fail(error);
            device::PROCESS_INFORMATION information{};
            result = device::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr,
                                            device::FALSE, 0, nullptr, nullptr, nullptr,
                                            &information);
            if (!result) return fail(device::GetLastError());
            const uint32_t process =
                _Add({Entry::Kind::Process, information.hProcess, nullptr});
            const uint32_t thread =
                _Add({Entry::Kind::Thread, information.hThread, nullptr});
            out.U32(process).U32(thread).U32(information.dwProcessId).U32(information.dwThreadId);
            return;
        }
        case Op::FindFirstFile: {
            if (!in.Text(path) || !in.AtEnd()) return fail(device::ERROR_INVALID_PARAMETER);
            if (HasNul(path)) return fail(device::ERROR_INVALID_NAME);
            if (!_Room(Entry::Kind::Search, 1, error)) return fail(error);
            auto search = std::make_unique<DirectorySearch>();
            // This is the search memory left for this connection, and std::min clamps it at 0
            // instead of letting the subtraction wrap.
            const size_t budget = limits_.maxSearchBytes - std::min(searchBytes_,
                                                                    limits_.maxSearchBytes);
            if (const DWORD code = DirectorySearch::Start(*root_, path, budget, *search);
                code != device::ERROR_SUCCESS) {
                return fail(code);
            }
            FindEntry first;
            // Start succeeded, so there is at least one entry and this Next fills `first`.
            search->Next(first);
            // Added after the first entry was taken out. Bytes() still counts that entry, so
            // _Release later subtracts the same amount.
            const uint32_t number = _Add({Entry::Kind::Search, nullptr, std::move(search)});
            result = number != 0;
            out.U32(number).Entry(first);
            return;
        }
        case Op::FindNextFile: {
            uint32_t handle = 0;
            if (!in.U32(handle) || !in.AtEnd()) return fail(device::ERROR_INVALID_PARAMETER);
            Entry* entry = _Find(handle, Entry::Kind::Search);
            if (!entry) return fail(device::ERROR_INVALID_HANDLE);
            FindEntry next;
            // An exhausted search keeps its number until CloseHandle.
            if (!entry->search->Next(next)) return fail(device::ERROR_NO_MORE_FILES);
            result = 1;
            out.Entry(next);
            return;
        }
        case Op::GetSpecialFolderPath: {
            uint32_t id = 0;
            if (!in.U32(id) || !in.AtEnd()) return fail(device::ERROR_INVALID_PARAMETER);
            const char16_t* folder = SpecialFolder(id);
            if (!folder) return fail(device::ERROR_INVALID_PARAMETER);
            // The result is the length in UTF-16 units, so "\\My Documents" gives 13.
            result = static_cast<uint32_t>(std::u16string_view(folder).size());
            out.Text(folder);
            return;
        }
        case Op::CreateShortcut: {
            std::u16string target;
            if (!in.Text(path) || !in.Text(target) || !in.AtEnd() || HasNul(target)) {
                return fail(device::ERROR_INVALID_PARAMETER);
            }
            if (HasNul(path)) return fail(device::ERROR_INVALID_NAME);
            // A device shortcut is a small text file: the length of the target, "#", the
            // quoted target.
            const std::u16string quoted = u"\"" + target + u"\"";
            // For example, target "\\a.exe" is quoted to 8 units and written as 8#"\\a.exe". The
            // count is in UTF-16 units while the file holds UTF-8.
            const std::string text = std::to_string(quoted.size()) + "#" + device::ToUtf8(quoted);
            const device::HANDLE file =
                device::CreateFileW(path.c_str(), device::GENERIC_WRITE, 0, nullptr,
                                    device::CREATE_ALWAYS, device::FILE_ATTRIBUTE_NORMAL, nullptr);
            // The file is opened, written and closed within this request, so no handle reaches the
            // client.
            if (file == device::INVALID_HANDLE_VALUE) return fail(device::GetLastError());
            DWORD written = 0;
            result = device::WriteFile(file, text.data(), static_cast<DWORD>(text.size()),
                                       &written, nullptr);
            error = result ? device::ERROR_SUCCESS : device::GetLastError();
            device::CloseHandle(file);
            return;
        }
        case Op::MoveFile: {
            std::u16string newName;
            if (!in.Text(path) || !in.Text(newName) || !in.AtEnd()) {
                return fail(device::ERROR_INVALID_PARAMETER);
            }
            if (HasNul(path) || HasNul(newName)) return fail(device::ERROR_INVALID_NAME);
            result = device::MoveFileW(path.c_str(), newName.c_str());
            error = result ? device::ERROR_SUCCESS : device::GetLastError();
            return;
        }
        case Op::Authenticate:
        default:
            // Authenticate is not served here, so it is answered like an unknown op.
            return fail(ERROR_CALL_NOT_IMPLEMENTED);
    }
}

}  // namespace rapi
