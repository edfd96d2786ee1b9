#pragma once

// Where the applier reads the installed (old) file from. A card's file is read in place; a
// file that can only be had as a stream (read back from a device) is first spooled into a
// temporary file in the working folder. Reads return errors rather than signals: a card pulled
// out while it is read gives a failed read, which the caller answers with the whole download.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace updaterlib {

class PatchSource {
public:
    virtual ~PatchSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly `length` bytes at `offset`; false on any error or short read.
    virtual bool Read(uint64_t offset, uint8_t* out, size_t length) = 0;
};

class FilePatchSource : public PatchSource {
public:
    // Fills `buffer` with up to `capacity` bytes; returns the count, 0 at the end, -1 on error.
    using ChunkReader = std::function<int64_t(uint8_t* buffer, size_t capacity)>;

    // The file read in place; null (logged) when it cannot be opened.
    static std::unique_ptr<FilePatchSource> Open(const std::string& path);
    // The stream copied into `spoolPath` first (removed again when the source is destroyed);
    // null (logged, spool removed) when the stream or the spool fails.
    static std::unique_ptr<FilePatchSource> Spool(const ChunkReader& reader,
                                                  const std::string& spoolPath);
    // A file opened by the caller (below a folder it confines); the source owns `fd` from
    // here on, also when this fails. `path` names it in the log and, with `removeOnClose`, is
    // removed when the source goes. Null (logged) when it is no plain file.
    static std::unique_ptr<FilePatchSource> Adopt(int fd, std::string path, bool removeOnClose);

    ~FilePatchSource() override;
    FilePatchSource(const FilePatchSource&) = delete;
    FilePatchSource& operator=(const FilePatchSource&) = delete;

    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, uint8_t* out, size_t length) override;

private:
    FilePatchSource(int fd, uint64_t size, std::string path, bool removeOnClose);

    int fd_;
    uint64_t size_;
    std::string path_;
    bool removeOnClose_;
};

}  // namespace updaterlib
