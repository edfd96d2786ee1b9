#pragma once

// A window of the old file held in memory while a patch is made or applied. Windows of
// successive segments overlap and move forward, so the part already read is moved down and
// only the new part is read: every byte of the old file is read about once, which matters when
// it comes from a slow card.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

namespace updaterlib::patch {

class PatchWindow {
public:
    // Reads exactly `length` bytes at `offset`; false on any error or short read.
    using Reader = std::function<bool(uint64_t offset, uint8_t* out, size_t length)>;

    explicit PatchWindow(Reader reader) : reader_(std::move(reader)) {}

    // Makes [offset, offset + length) available at Data(); false when a read fails.
    bool Load(uint64_t offset, uint64_t length) {
        if (length > capacity_) {
            // Grown only to the largest window asked for; pages are touched only when read.
            auto bigger = std::make_unique_for_overwrite<uint8_t[]>(length);
            if (length_ && offset >= offset_ && offset < offset_ + length_) {
                std::memcpy(bigger.get(), data_.get() + (offset - offset_),
                            offset_ + length_ - offset);
            }
            data_ = std::move(bigger);
            capacity_ = length;
        } else if (length_ && offset >= offset_ && offset < offset_ + length_) {
            std::memmove(data_.get(), data_.get() + (offset - offset_), offset_ + length_ - offset);
        }
        uint64_t kept = 0;
        if (length_ && offset >= offset_ && offset < offset_ + length_) {
            kept = std::min(length, offset_ + length_ - offset);
        }
        offset_ = offset;
        length_ = 0;
        if (kept < length && !reader_(offset + kept, data_.get() + kept, length - kept)) {
            return false;
        }
        length_ = length;
        return true;
    }

    const uint8_t* Data() const { return data_.get(); }
    uint64_t Length() const { return length_; }

private:
    Reader reader_;
    std::unique_ptr<uint8_t[]> data_;
    uint64_t capacity_ = 0;
    uint64_t offset_ = 0;
    uint64_t length_ = 0;  // 0 while nothing valid is held
};

}  // namespace updaterlib::patch
