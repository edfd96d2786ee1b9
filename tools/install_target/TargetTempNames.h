#pragma once

// The names a target's files carry while a package lands or leaves: next to the final name,
// never a catalogue name (the suffix is refused in catalogue paths), recognised without regard
// to case (a card is FAT32), and naming the package whose change they belong to, so that the
// recovery can tell an interrupted commit from one that happened.
//
//   "<name>.<package id>.tov-new~"  a new version's complete file, not yet in place
//   "<name>.<package id>.tov-old~"  an installed version's file set aside to leave
//   "<name>.tov-new~"               the target's database (or "package.dat") being written

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova_wizard {

inline constexpr char kStagedSuffix[] = ".tov-new~";
inline constexpr char kSetAsideSuffix[] = ".tov-old~";

std::string StagedName(std::string_view name, int32_t packageId);
std::string SetAsideName(std::string_view name, int32_t packageId);
// A whole file written under a temporary name and then renamed (database, "package.dat").
std::string WritingName(std::string_view name);

struct TempName {
    bool staged = false;     // .tov-new~ (else .tov-old~)
    std::string finalName;   // the name it stands for
    int32_t packageId = -1;  // -1: none (a file being written whole)
};
// Any name ending in one of the suffixes (any case); nullopt for every other name.
std::optional<TempName> ParseTempName(std::string_view name);
// True for a path any of whose parts would be taken for a temporary name.
bool HasTempNamePart(std::string_view path);

// A relative path as the recovery compares it: "\" as "/", no empty parts, ASCII lower case.
std::string ComparablePath(std::string_view path);

}  // namespace kestrova_wizard
