#pragma once

// Progress handed from the updater service's thread to a window: the latest counts under a
// lock, and at most one queued update pending at a time, so a fast stream of events never
// floods the window's queue.
//
//   // service thread                      // user-interface thread
//   if (relay.Store(done, total))          auto [done, total] = relay.Take();
//       QMetaObject::invokeMethod(...);    bar->setValue(ProgressRelay::Percent(done, total));

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kestrova_wizard::ui {

class ProgressRelay {
public:
    // One progress event as the window needs it.
    struct Counts {
        uint32_t kind = 0;
        uint64_t done = 0;
        uint64_t total = 0;
        uint64_t itemDone = 0;   // of the current package or file
        uint64_t itemTotal = 0;
        std::string text;        // the current file, UTF-8
        std::string package;     // the current package's display name, UTF-8; may be empty
    };

    // Any thread. Stores the counts; true when no update is pending yet and the caller must
    // queue one.
    bool Store(uint64_t done, uint64_t total);
    bool Store(Counts counts);
    // The latest counts; the next Store queues an update again.
    std::pair<uint64_t, uint64_t> Take();
    Counts TakeAll();
    // The latest counts of every kind stored since the last take, the latest last: parts
    // that report side by side (a download and a landing) each keep their own.
    std::vector<Counts> TakeEachKind();

    // Whole percent, truncated: 0 when total is 0, 100 when done exceeds total.
    static int Percent(uint64_t done, uint64_t total);

private:
    std::mutex lock_;
    Counts counts_;
    std::vector<Counts> kinds_;  // the latest of each kind, in the order of their arrival
    bool pending_ = false;
};

}  // namespace kestrova_wizard::ui
