#pragma once

// Where a catalogue may put a file: inside the installation folder, and never onto one of the
// client's own names there. Names are compared as a card's FAT file system sees them: without
// regard to ASCII case, with trailing dots and spaces dropped ("Packages. " is "packages").
//
//   if (const std::string problem = CataloguePathProblem(file.target_dir, file.file_path);
//       !problem.empty()) { refuse: "maps/CON.map: a name reserved by the card's file system" }

#include <string>
#include <string_view>

namespace updaterlib {

// What is wrong with the place `targetDir`/`filePath`, in words (translated, naming the path);
// empty when the place is fine.
std::string CataloguePathProblem(std::string_view targetDir, std::string_view filePath);

inline bool IsSafeCataloguePath(std::string_view targetDir, std::string_view filePath) {
    return CataloguePathProblem(targetDir, filePath).empty();
}

// A name part as FAT keeps it: trailing dots and spaces dropped, ASCII lower case.
std::string FatComparableName(std::string_view part);

// The place as one text in which two spellings of one place on a card are equal:
// "maps\\Shared.map. " and "MAPS/shared.map" both give "maps/shared.map".
std::string ComparableCataloguePlace(std::string_view targetDir, std::string_view filePath);

}  // namespace updaterlib
