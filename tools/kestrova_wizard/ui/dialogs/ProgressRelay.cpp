/*
 * Implements the relay's handoff. Each Store replaces the latest counts and that kind's entry
 * under the lock, and reports whether an update must be queued. A take clears the pending flag, so
 * the next Store queues again.
 */
#include "tools/kestrova_wizard/ui/dialogs/ProgressRelay.h"

namespace kestrova_wizard::ui {

bool ProgressRelay::Store(uint64_t done, uint64_t total) {
    Counts counts;
    counts.done = done;
    counts.total = total;
    return Store(std::move(counts));
}

bool ProgressRelay::Store(Counts counts) {
    std::lock_guard guard(lock_);
    // Removing the kind's old entry before appending keeps one entry per kind, ordered by each
    // kind's latest arrival.
    std::erase_if(kinds_, [&counts](const Counts& each) { return each.kind == counts.kind; });
    kinds_.push_back(counts);
    counts_ = std::move(counts);
    if (pending_) return false;
    pending_ = true;
    return true;
}

std::pair<uint64_t, uint64_t> ProgressRelay::Take() {
    const Counts counts = TakeAll();
    return {counts.done, counts.total};
}

ProgressRelay::Counts ProgressRelay::TakeAll() {
    std::lock_guard guard(lock_);
    pending_ = false;
    kinds_.clear();
    return counts_;
}

std::vector<ProgressRelay::Counts> ProgressRelay::TakeEachKind() {
    std::lock_guard guard(lock_);
    pending_ = false;
    std::vector<Counts> kinds = std::move(kinds_);
    kinds_.clear();
    // With nothing stored since the last take, the last counts come back alone, so the caller
    // always gets at least one entry.
    if (kinds.empty()) kinds.push_back(counts_);
    return kinds;
}

int ProgressRelay::Percent(uint64_t done, uint64_t total) {
    if (total == 0) return 0;
    if (done >= total) return 100;
    // 128-bit product: exact for any 64-bit counts.
    return static_cast<int>(static_cast<unsigned __int128>(done) * 100 / total);
}

}  // namespace kestrova_wizard::ui
