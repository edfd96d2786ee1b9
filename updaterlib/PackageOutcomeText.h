#pragma once

// The words of package outcomes, for tovctl's last lines and the wizard's failure dialog: one
// line per package that did not reach the target, then one line saying what stayed as it was.
//
//   for (const std::string& line : OutcomeLines(event.outcomes, OutcomeTarget::kCard)) ...
//   // "de 2012.1: the update server did not answer (reset)"
//   // "The card was not changed; de 2011.1 is still installed."
//
// Texts are translated through the published LocaleManager (keys "OUTCOME_..."), English
// without one. Any thread.

#include <string>
#include <vector>

#include "updaterlib/PackageOutcome.h"
#include "updaterlib/TaskError.h"

namespace updaterlib {

// The Remote API's error for a full volume.
inline constexpr uint32_t kDeviceDiskFull = 112;

// The reason in words for the error that stopped a package; `where` is where the failing work
// wrote: this computer while downloading, the target while installing. An error-free value
// means the package's own work was fine but the installation stopped at another package.
std::string OutcomeReason(const TaskError& error, OutcomeTarget where);

// "name version: reason" for every outcome that did not reach the target (failed, and
// prepared ones), in their order.
std::vector<std::string> OutcomeFailureLines(const PackageOutcomes& outcomes);

// What the target holds now: "The card was not changed; de 2011.1 is still installed.", or
// what did change and what is still installed as before.
std::string OutcomeSummaryLine(const PackageOutcomes& outcomes, OutcomeTarget target);

// The failure lines, then the summary line.
std::vector<std::string> OutcomeLines(const PackageOutcomes& outcomes, OutcomeTarget target);

}  // namespace updaterlib
