#pragma once

// The bytes of the tov_agent and launcher builds that the wizard carries, written to devices
// exactly as they are.

#include <cstddef>
#include <span>

inline constexpr int kAgentProgramId = 155;
inline constexpr int kLauncherProgramId = 159;

// Empty for an unknown id.
std::span<const std::byte> EmbeddedProgram(int id);
