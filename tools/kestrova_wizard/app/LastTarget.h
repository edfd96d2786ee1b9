#pragma once

// The target a working folder served last, so that `tovctl check` can look for updates for it
// while it is not inserted: its name is kept in "last-target" beside the working copy of its
// package database ("packages"), which stays as it was last seen.

#include <string>

namespace wizard {

inline constexpr char kLastTargetFile[] = "last-target";

// The name a user knows a target by: the last part of its path ("/media/me/NAVI_CARD/" gives
// "NAVI_CARD", "\Storage Card" gives "Storage Card").
std::string TargetName(const std::string& basePath);
// False when the file cannot be written (nothing else depends on it).
bool RecordLastTarget(const std::string& workingFolder, const std::string& name);
// Empty when no target was recorded.
std::string LastTargetName(const std::string& workingFolder);

}  // namespace wizard
