#pragma once

// What may run at once in an installation that downloads and lands in one run: the download
// lane fetches and checks one package, the landing lane lands (or removes) one package, and
// the two go on side by side. The transaction asks this table, and nothing else, what a
// package may start and what the end of an action makes of it.
//
//   package (operation, stage)         lane      starts     when
//   remove,  needs work                landing   UNINSTALL  its successor (if any) is prepared
//   install, needs download            download  DOWNLOAD   the working folder has room
//   install, downloaded                download  CHECK      always
//   install, prepared                  landing   INSTALL    no removal is left before it
//
//   action ends    done:                     retry:            failed:
//   DOWNLOAD       CHECK on the same lane    back in the queue stop (or pass over when the
//   CHECK          prepared, lane free       back in the queue   source lacks its file)
//   INSTALL        recorded, lane free       back in the queue stop
//   UNINSTALL      recorded, lane free       back in the queue stop
//
// Stop: nothing new starts; the transaction ends once both lanes are idle, so a landing that
// runs always ends whole (landed and recorded, or not at all).

#include <cstdint>
#include <optional>

#include "updaterlib/Package.h"
#include "updaterlib/PackageTask.h"

namespace updaterlib {

enum class Lane : int32_t { kDownload = 0, kLanding = 1 };
inline constexpr int kLaneCount = 2;

// A condition a start waits for, besides its lane being free.
enum class Gate : int32_t {
    kNone,
    kSuccessorPrepared,  // a removal that makes way for an update waits for its download
    kRoomToDownload,     // the working folder holds what is downloaded and not yet landed
    kRemovalsDone,       // removals the user asked for run first
};

struct StartRule {
    int32_t operation;
    int32_t stage;
    Lane lane;
    int32_t action;
    Gate gate;
};

inline constexpr StartRule kStartRules[] = {
    {kOperationUninstall, PackageTask::kStageNeedsDownload, Lane::kLanding,
     PackageTask::kActionUninstall, Gate::kSuccessorPrepared},
    {kOperationInstall, PackageTask::kStageNeedsDownload, Lane::kDownload,
     PackageTask::kActionDownload, Gate::kRoomToDownload},
    {kOperationInstall, PackageTask::kStageDownloaded, Lane::kDownload, PackageTask::kActionCheck,
     Gate::kNone},
    {kOperationInstall, PackageTask::kStagePrepared, Lane::kLanding, PackageTask::kActionInstall,
     Gate::kRemovalsDone},
};

// What the end of an action does.
enum class Then : int32_t {
    kCheckNext,     // the download lane goes on with the same package's check
    kFreeLane,      // the package is prepared; its lane takes the next one
    kRecordLanded,  // the package's change is recorded; its lane takes the next one
};

struct EndRule {
    int32_t action;
    Lane lane;
    Then then;
};

inline constexpr EndRule kEndRules[] = {
    {PackageTask::kActionDownload, Lane::kDownload, Then::kCheckNext},
    {PackageTask::kActionCheck, Lane::kDownload, Then::kFreeLane},
    {PackageTask::kActionInstall, Lane::kLanding, Then::kRecordLanded},
    {PackageTask::kActionUninstall, Lane::kLanding, Then::kRecordLanded},
};

constexpr std::optional<StartRule> StartRuleFor(int32_t operation, int32_t stage) {
    for (const StartRule& rule : kStartRules) {
        if (rule.operation == operation && rule.stage == stage) return rule;
    }
    return std::nullopt;
}

constexpr std::optional<EndRule> EndRuleFor(int32_t action) {
    for (const EndRule& rule : kEndRules) {
        if (rule.action == action) return rule;
    }
    return std::nullopt;
}

// The lane an action runs on; none for UNDEFINED.
constexpr std::optional<Lane> LaneOf(int32_t action) {
    const std::optional<EndRule> rule = EndRuleFor(action);
    return rule ? std::optional<Lane>(rule->lane) : std::nullopt;
}

}  // namespace updaterlib
