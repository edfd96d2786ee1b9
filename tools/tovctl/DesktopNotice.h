#pragma once

// The desktop notification of `tovctl check --notify`, through the freedesktop notification
// service (org.freedesktop.Notifications on the session bus).

#include <cstddef>
#include <cstdio>
#include <string>

namespace tovctl {

// "3 map updates for NAVI_CARD" ("1 map update", "updates" when not all are maps), translated
// when the program's translations are published.
std::string UpdateSummary(size_t count, bool maps, const std::string& target);

// Posts `summary` with an action "Open the wizard", then waits for the user's answer until the
// notification is closed (at most a working day): the action starts the wizard
// (TOV_WIZARD_PROGRAM, else tovwizard beside this program, else on the PATH). Without a
// session bus or a notification service it only writes why on `log` and returns false.
// `stopFd` becoming readable (Ctrl+C, SIGTERM) ends the wait.
bool PostUpdateNotice(const std::string& summary, std::FILE* log, int stopFd);

}  // namespace tovctl
