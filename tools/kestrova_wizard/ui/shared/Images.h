#pragma once

// The wizard's images as Qt resources under ":/images/": "banner.png", "tovwizard.png" (the
// program icon) and the grid's "grid_*.png", each with an "@2x" twin that Qt picks on
// high-density screens.

namespace kestrova_wizard::ui {

// Registers the resources; they live in a static library, so the program must ask for them
// once before the first use (every window of this library does).
void LoadImages();

inline constexpr const char* kProgramIcon = ":/images/tovwizard.png";

}  // namespace kestrova_wizard::ui
