#include "tools/kestrova_wizard/ui/dialogs/ProgressRelay.h"

namespace kestrova_wizard::ui {

bool ProgressRelay::Store(uint64_t done, uint64_t total) {
    std::lock_guard guard(lock_);
    done_ = done;
    total_ = total;
    if (pending_) return false;
    pending_ = true;
    return true;
}

std::pair<uint64_t, uint64_t> ProgressRelay::Take() {
    std::lock_guard guard(lock_);
    pending_ = false;
    return {done_, total_};
}

int ProgressRelay::Percent(uint64_t done, uint64_t total) {
    if (total == 0) return 0;
    if (done >= total) return 100;
    // 128-bit product: exact for any 64-bit counts.
    return static_cast<int>(static_cast<unsigned __int128>(done) * 100 / total);
}

}  // namespace kestrova_wizard::ui
