#pragma once

// Work that may block (a device round trip, a copy to a card) run on a thread of its own while
// the calling user-interface thread keeps handling its events, so every window stays painted
// and movable. The end is handed back by a queued call; the caller goes on after it.
//
//   bool ok = false;
//   RunOffThread([&] { ok = factory->PrepareTarget(); });
//
// The work must not touch widgets; what it needs from the user it asks through a queued call
// (WizardConnectQuestion does). Calls may nest.

#include <functional>

namespace kestrova_wizard::ui {

void RunOffThread(std::function<void()> work);

// Runs `call` on the application's thread and waits for it; a plain call there.
void OnUiThread(const std::function<void()>& call);

}  // namespace kestrova_wizard::ui
