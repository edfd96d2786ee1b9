/*
 * Builds a PackageTransaction from package orders. Each package gets a task of the target's kind,
 * with one file task per file. Its operation and status then sort it into removals or
 * installations, and any other task is dropped. Installations whose files another package owns are
 * given a refusal reason. Each removal is linked to an installation of the same name, and then
 * removals and installations are appended to the transaction in the given order. Any allocation
 * failure yields a null transaction, and derived factories change the tasks and the landing
 * through the virtual hooks.
 */
#include "updaterlib/PackageTransactionFactory.h"

#include <map>
#include <new>
#include <set>
#include <string>

#include "common/debug/Log.h"
#include "updaterlib/LocalPackageFileTask.h"
#include "updaterlib/LocalPackageTask.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/TransactionHost.h"
#include "updaterlib/CataloguePath.h"
#include "quorvalib/localization/LocaleManager.h"

TOV_DEFINE_LOG_CHANNEL(PackageTransactionFactory);

namespace updaterlib {

PackageTransactionFactory::PackageTransactionFactory(uint32_t retryBaseDelayMs)
    : retryBaseDelayMs_(retryBaseDelayMs) {}

PackageTransactionFactory::~PackageTransactionFactory() = default;

// Returns null instead of throwing when allocation fails; CreateTransaction then gives up on the
// whole transaction.
std::unique_ptr<PackageTask> PackageTransactionFactory::_CreatePackageTask(
    PackageTransaction& transaction, const Package& package) {
    try {
        return std::make_unique<LocalPackageTask>(transaction, package);
    } catch (const std::bad_alloc&) {
        TOV_LOG_ERROR(PackageTransactionFactory, "Failed to allocate memory for PackageTask.");
        return nullptr;
    }
}

// Same contract as _CreatePackageTask, for one file of a package.
std::unique_ptr<PackageFileTask> PackageTransactionFactory::_CreatePackageFileTask(
    PackageTask& task, const PackageFile& file) {
    try {
        return std::make_unique<LocalPackageFileTask>(task, file);
    } catch (const std::bad_alloc&) {
        TOV_LOG_ERROR(PackageTransactionFactory, "Failed to allocate memory for PackageFileTask.");
        return nullptr;
    }
}

void PackageTransactionFactory::RefuseSecondOwners(
    TransactionHost& host, const std::vector<std::unique_ptr<PackageTask>>& installations,
    const std::vector<std::unique_ptr<PackageTask>>& removals) {
    // May be null; the database lookup is then skipped, and only claims by earlier installations
    // of this run can refuse a package.
    const std::shared_ptr<PackageDatabase> database = host.Database();
    // A package this transaction removes gives its files up.
    std::set<int32_t> leaving;
    // Ids of the packages removed here, handed to FindOtherOwner with each query so owners this
    // transaction removes can be left out.
    for (const auto& task : removals) leaving.insert(task->GetPackage().id);
    // Places claimed by the installations before, in this transaction.
    std::map<std::string, std::string> claimed;
    for (const auto& task : installations) {
        const Package& package = task->GetPackage();
        // "name version" is both the value stored in claimed and the text logged on refusal.
        const std::string self = package.name + " " + package.version;
        std::string refusal;
        for (const PackageFile& file : package.files) {
            // Places are keyed by ComparableCataloguePlace, not by the raw dir and path, both for
            // this lookup and for the claims recorded below.
            const std::string place = ComparableCataloguePlace(file.target_dir, file.file_path);
            std::string owner;
            if (database) {
                database->FindOtherOwner(package.name, file.target_dir, file.file_path, owner,
                                         leaving);
            }
            const auto earlier = claimed.find(place);
            // An earlier claim counts only if it comes from another package name, and an owner
            // found in the database wins over it. If map 1.0 claimed map.bin, then for map 2.0 the
            // first 4 characters match "map " and no owner is set. A claim by mapx 1.0 differs at
            // "x", so map 2.0 is refused.
            if (owner.empty() && earlier != claimed.end() &&
                earlier->second.compare(0, package.name.size() + 1, package.name + " ") != 0) {
                owner = earlier->second;
            }
            // The first owned file settles the refusal and the loop stops, so the message names
            // one file.
            if (!owner.empty()) {
                std::string shown = file.target_dir;
                if (!shown.empty()) shown += '/';
                shown += file.file_path;
                // Localized under PATH_OWNED with dir/path as %1 and the owner as %2; a file
                // without target_dir is shown as its path alone.
                refusal = quorvalib::localization::FillIn(
                    quorvalib::localization::Translated(
                        "PATH_OWNED", "%1: the file belongs to the installed package %2"),
                    {shown, owner});
                TOV_LOG_ERROR(PackageTransactionFactory, "Refusing package %s: %s.", self,
                              refusal);
                break;
            }
        }
        // A refused task stays in installations and is still appended to the transaction, but it
        // claims no places, so later installations are not refused because of it.
        if (!refusal.empty()) {
            task->SetRefusalReason(refusal);
            continue;
        }
        // emplace keeps an existing key, so a place claimed twice by accepted packages of one name
        // stays with the earlier one.
        for (const PackageFile& file : package.files) {
            claimed.emplace(ComparableCataloguePlace(file.target_dir, file.file_path), self);
        }
    }
}

std::unique_ptr<PackageTransaction> PackageTransactionFactory::CreateTransaction(
    TransactionHost& host, int32_t mode, const std::vector<Package>& packages) {
    std::unique_ptr<PackageTransaction> transaction;
    try {
        transaction = std::make_unique<PackageTransaction>(host, mode, retryBaseDelayMs_);
    } catch (const std::bad_alloc&) {
        TOV_LOG_ERROR(PackageTransactionFactory,
                      "Failed to allocate memory for PackageTransaction.");
        return nullptr;
    }
    std::vector<std::unique_ptr<PackageTask>> removals;
    std::vector<std::unique_ptr<PackageTask>> installations;
    // Every task gets this one committer, which is null on targets that do not land atomically.
    const std::shared_ptr<PackageCommitter> committer =
        _LandsAtomically() ? _Committer() : nullptr;
    // Staged files without a commit would never land.
    if (_LandsAtomically() && !committer) return nullptr;
    for (const Package& package : packages) {
        // Tasks are built against the transaction before it owns them. Any null part returns null
        // and drops the tasks built so far together with the transaction.
        std::unique_ptr<PackageTask> task = _CreatePackageTask(*transaction, package);
        if (!task) return nullptr;
        task->SetCommitter(committer);
        for (const PackageFile& file : package.files) {
            std::unique_ptr<PackageFileTask> fileTask = _CreatePackageFileTask(*task, file);
            if (!fileTask) return nullptr;
            task->AddFileTask(std::move(fileTask));
        }
        // Only two cases keep the task: an uninstall of a package not already available, or an
        // install of one not already installed. Any other task is destroyed at the end of this
        // iteration.
        if (package.operation == kOperationUninstall && package.status != kStatusAvailable) {
            removals.push_back(std::move(task));
        } else if (package.operation == kOperationInstall && package.status != kStatusInstalled) {
            installations.push_back(std::move(task));
        }
    }
    // Refusals are set before pairing, and a refused installation is still paired with its removal
    // below.
    RefuseSecondOwners(host, installations, removals);
    // The version an update replaces stays on the target while its successor is prepared,
    // and on an atomic target until the successor's commit.
    // An installation on any other target removes it once the successor is downloaded and
    // checked, right before the successor lands.
    for (auto& removal : removals) {
        // Each removal links to the first installation with the same package name and stops there.
        // In kProcess mode on a target that does not land atomically, no link is made and the
        // removal stands alone.
        for (auto& installation : installations) {
            if (installation->GetPackage().name != removal->GetPackage().name) continue;
            if (mode == PackageTransaction::kPrepare || _LandsAtomically()) {
                removal->SetReplacedBy(installation.get());
                installation->AddReplaced(*removal);
            } else if (mode == PackageTransaction::kInstall) {
                transaction->RemoveBeforeLanding(*removal, *installation);
            }
            break;
        }
    }
    // The transaction's queue holds removals first and installations after, each in the order of
    // packages.
    for (auto& task : removals) transaction->AppendTask(std::move(task));
    for (auto& task : installations) transaction->AppendTask(std::move(task));
    return transaction;
}

}  // namespace updaterlib
