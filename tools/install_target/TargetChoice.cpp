/*
 * Picks the default candidate by free space; ChooseDefaultTarget extracts each drive's free bytes
 * and applies the drive rule.
 */
#include "tools/install_target/TargetChoice.h"

namespace kestrova_wizard {

std::optional<size_t> ChooseDefaultIndex(const std::vector<uint64_t>& freeBytes, bool devices,
                                         uint64_t required) {
    // With required 0 the threshold rises to each new best, so a tie moves the choice later: free
    // {5, 9, 9} gives index 2.
    uint64_t threshold = required;
    std::optional<size_t> chosen;
    for (size_t i = 0; i < freeBytes.size(); ++i) {
        if (freeBytes[i] < threshold) continue;
        // With a required size, devices keep the first candidate that fits: required 10 over {4,
        // 12, 15} gives 1, while drives give 2.
        if (devices && chosen && required != 0) continue;
        chosen = i;
        if (required == 0) threshold = freeBytes[i];
    }
    // When no candidate has the room, the first one is offered anyway.
    if (!chosen && !freeBytes.empty()) chosen = 0;
    return chosen;
}

std::optional<size_t> ChooseDefaultTarget(const std::vector<LogicalDrive>& drives,
                                          uint64_t required) {
    std::vector<uint64_t> freeBytes;
    freeBytes.reserve(drives.size());
    for (const LogicalDrive& drive : drives) freeBytes.push_back(drive.freeBytes);
    return ChooseDefaultIndex(freeBytes, false, required);
}

}  // namespace kestrova_wizard
