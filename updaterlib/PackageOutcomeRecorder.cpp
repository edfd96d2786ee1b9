/*
 * Builds the per-package results shown at the end of a preparation or processing by comparing two
 * database snapshots. Begin notes each install or removal order and the installed versions of its
 * name. Finish reads the database again and turns each noted order into a PackageOutcome, taking
 * error and refusal text from the transaction's tasks when there is one. Both phases use
 * ReadCurrent, which holds the database lock for the whole read, so each snapshot is consistent.
 */
#include "updaterlib/PackageOutcomeRecorder.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "quorvalib/sqlite/Command.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/PackageOutcomeText.h"
#include "updaterlib/PackageTask.h"
#include "updaterlib/PackageTransaction.h"

namespace updaterlib {
namespace {

// A snapshot for a set of names: the installed versions of each name in query order, and the
// status of every matching row whatever that status is.
struct Current {
    std::map<std::string, std::vector<std::string>> installed;  // versions by name
    std::map<int32_t, int32_t> status;                          // by id
};

// What the database records now for the given names.
Current ReadCurrent(PackageDatabase& database, const std::set<std::string>& names) {
    // If the statement cannot be prepared, the snapshot is empty: no name counts as installed and
    // statusNow later answers 0 for every id.
    Current current;
    std::lock_guard guard(database.Lock());
    quorvalib::sqlite::Command select(database);
    if (!select.Create("SELECT id, version, status FROM tov_packages WHERE name = :name")) {
        return current;
    }
    for (const std::string& name : names) {
        // A name whose bind fails is skipped, so it reads as not installed at all.
        if (!select.Bind(name, ":name")) continue;
        while (select.GetRow()) {
            const int32_t status = select.GetInt("status");
            current.status[select.GetInt("id")] = status;
            if (status == kStatusInstalled) {
                current.installed[name].push_back(select.GetText("version"));
            }
        }
    }
    return current;
}

bool Has(const std::vector<std::string>& versions, const std::string& version) {
    return std::find(versions.begin(), versions.end(), version) != versions.end();
}

}  // namespace

// Orders other than install and uninstall are dropped. An id already noted keeps its first note,
// both across calls and within one call.
void PackageOutcomeRecorder::Begin(PackageDatabase& database, const std::vector<Package>& ordered,
                                   bool fresh) {
    if (fresh) Clear();
    std::set<std::string> names;
    for (const Package& package : ordered) {
        if (package.operation != kOperationInstall && package.operation != kOperationUninstall) {
            continue;
        }
        // A package noted by the preparation keeps that note: what it was before the work.
        const bool noted = std::any_of(ordered_.begin(), ordered_.end(),
                                       [&](const Noted& n) { return n.id == package.id; });
        if (noted) continue;
        ordered_.push_back({package.id, package.name, package.translation, package.version,
                            package.operation, package.status});
        // The before-state of a name is read only once; a processing that follows its preparation
        // keeps the versions seen before the preparation.
        if (installedBefore_.count(package.name) == 0) names.insert(package.name);
    }
    Current current = ReadCurrent(database, names);
    // operator[] creates an empty list for a name with nothing installed, so that name also counts
    // as already read next time.
    for (const std::string& name : names) installedBefore_[name] = current.installed[name];
}

PackageOutcomes PackageOutcomeRecorder::Finish(PackageDatabase& database,
                                               const PackageTransaction* transaction,
                                               bool preparation, bool succeeded,
                                               const TaskError& failure,
                                               OutcomeTarget target) const {
    std::set<std::string> names;
    std::set<std::string> installing;
    // The names of all noted orders are read afresh. Names with an install order decide which
    // removals are folded into an update.
    for (const Noted& noted : ordered_) {
        names.insert(noted.name);
        if (noted.operation == kOperationInstall) installing.insert(noted.name);
    }
    const Current now = ReadCurrent(database, names);
    const auto installedNow = [&now](const std::string& name) {
        const auto found = now.installed.find(name);
        return found == now.installed.end() ? std::vector<std::string>() : found->second;
    };
    const auto statusNow = [&now](int32_t id) {
        const auto found = now.status.find(id);
        return found == now.status.end() ? 0 : found->second;
    };
    // A package's own error: its task's, else the transaction's when its task failed, else the
    // work's.
    const auto errorOf = [&](int32_t id) {
        if (transaction) {
            for (const auto& task : transaction->Tasks()) {
                if (task->GetPackage().id != id) continue;
                if (task->LastError().IsError()) return task->LastError();
                if (task->Aborted()) return TaskError::Cancelled();
                if (task->Stage() == PackageTask::kStageFailed &&
                    transaction->FinalError().IsError()) {
                    return transaction->FinalError();
                }
            }
        }
        return failure;
    };
    // The words of a refused package name what was wrong with it.
    const auto reasonOf = [&](int32_t id, const TaskError& error, OutcomeTarget where) {
        // A task's own refusal text wins; otherwise the error is put into words for the target.
        if (transaction) {
            for (const auto& task : transaction->Tasks()) {
                if (task->GetPackage().id == id && !task->RefusalReason().empty()) {
                    return task->RefusalReason();
                }
            }
        }
        return OutcomeReason(error, where);
    };

    PackageOutcomes outcomes;
    for (const Noted& noted : ordered_) {
        const bool install = noted.operation == kOperationInstall;
        // Example: orders install cz 2.0 and uninstall cz 1.0 give one outcome. The removal is
        // skipped because cz is being installed, and the install reports the update from 1.0.
        if (!install && (installing.count(noted.name) != 0 || noted.status != kStatusInstalled)) {
            // Folded into its successor's outcome, or a download that was only discarded.
            continue;
        }
        PackageOutcome outcome;
        outcome.name = noted.name;
        outcome.title = noted.title;
        const std::vector<std::string> after = installedNow(noted.name);
        if (install) {
            outcome.version = noted.version;
            const auto before = installedBefore_.find(noted.name);
            if (before != installedBefore_.end()) {
                // The last installed version that differs from the new one becomes oldVersion. A
                // reinstall of the same version therefore has none and reads as installed, not
                // updated.
                for (const std::string& version : before->second) {
                    if (version != noted.version) outcome.oldVersion = version;
                }
            }
            // A preparation counts as reached only if the whole work succeeded and the row is now
            // prepared. A processing counts as reached if the version is now installed.
            const bool reached = preparation ? succeeded && statusNow(noted.id) == kStatusPrepared
                                             : Has(after, noted.version);
            if (reached) {
                outcome.kind = preparation ? PackageOutcome::Kind::kPrepared
                               : outcome.oldVersion.empty() ? PackageOutcome::Kind::kInstalled
                                                            : PackageOutcome::Kind::kUpdated;
            } else {
                outcome.kind = PackageOutcome::Kind::kFailed;
                // A download that was fine waits for a preparation that failed elsewhere.
                outcome.error = preparation && statusNow(noted.id) == kStatusPrepared
                                    ? failure
                                    : errorOf(noted.id);
                outcome.reason = reasonOf(noted.id, outcome.error,
                                          preparation ? OutcomeTarget::kFolder : target);
                // oldKept needs the old version to be still installed after the failure.
                outcome.oldKept = !outcome.oldVersion.empty() && Has(after, outcome.oldVersion);
            }
        } else {
            outcome.oldVersion = noted.version;
            // After a successful preparation, a removal not yet done produces no outcome.
            if (preparation && succeeded && Has(after, noted.version)) {
                continue;  // left for the processing
            }
            if (!Has(after, noted.version)) {
                outcome.kind = PackageOutcome::Kind::kRemoved;
            } else {
                outcome.kind = PackageOutcome::Kind::kFailed;
                outcome.error = errorOf(noted.id);
                outcome.reason = reasonOf(noted.id, outcome.error, target);
                outcome.oldKept = true;
            }
        }
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

void PackageOutcomeRecorder::Clear() {
    ordered_.clear();
    installedBefore_.clear();
}

}  // namespace updaterlib
