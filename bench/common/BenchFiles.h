#pragma once
// What the file benchmarks share: a wall clock in seconds and an input file of random bytes
// (random, so that no layer below can compress or deduplicate it).

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "quorvalib/files/Afile.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline bool MakeRandomFile(const std::string& path, uint64_t mebibytes) {
    Afile file{Astring(path)};
    if (!file.Create()) return false;
    constexpr size_t kChunk = 1 << 20;
    auto buffer = std::make_unique<uint64_t[]>(kChunk / 8);
    std::mt19937_64 random(12345);
    for (uint64_t i = 0; i < mebibytes; ++i) {
        for (size_t j = 0; j < kChunk / 8; ++j) buffer[j] = random();
        if (!file.Write(buffer.get(), kChunk)) return false;
    }
    return true;
}

}  // namespace bench
