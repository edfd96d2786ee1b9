#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "updaterlib/Package.h"
#include "updaterlib/PackageOutcome.h"
#include "updaterlib/PackageTransaction.h"

namespace updaterlib {

class PackageCommitter;
class PackageFileTask;
class PackageTask;
class TransactionHost;

// Makes transactions for one install target. This base installs into the local data folder;
// a target's factory derives and makes its own package and file tasks.
class PackageTransactionFactory {
public:
    // Tests shorten the retry delay; the program keeps the default.
    explicit PackageTransactionFactory(
        uint32_t retryBaseDelayMs = PackageTransaction::kRetryBaseDelayMs);
    virtual ~PackageTransactionFactory();

    // One task per package that has something to do: removals first, then installations, each
    // in the given order. Null when a task could not be made.
    std::unique_ptr<PackageTransaction> CreateTransaction(TransactionHost& host, int32_t mode,
                                                          const std::vector<Package>& packages);
    // A target that has something to tidy after a synchronization (an older layout to clear)
    // says so; the updater service then runs the tidying on its own thread before it tells
    // the synchronization's end.
    virtual bool TidiesAfterSynchronization() const { return false; }
    virtual void TidyAfterSynchronization() {}
    // Where the packages land, for the words of the outcomes.
    virtual OutcomeTarget Target() const { return OutcomeTarget::kFolder; }
    // Room of the working folder a landing takes for itself (an old version held there while
    // its new one lands); the downloads of an installation leave it free.
    virtual uint64_t RoomKeptForLanding() const { return 0; }

protected:
    // True when the target puts each package in place as one step (staged files, then a
    // commit): an update's removal of the older version is then part of the successor's
    // landing. Otherwise the older version is removed first during the processing. In a
    // preparation the older version is never touched.
    virtual bool _LandsAtomically() const { return false; }
    // How a package lands as one step on a _LandsAtomically target; null otherwise.
    virtual std::shared_ptr<PackageCommitter> _Committer() { return nullptr; }
    virtual std::unique_ptr<PackageTask> _CreatePackageTask(PackageTransaction& transaction,
                                                            const Package& package);
    virtual std::unique_ptr<PackageFileTask> _CreatePackageFileTask(PackageTask& task,
                                                                    const PackageFile& file);

private:
    // One owner per file: an installation whose file another installed package records (one
    // this transaction does not remove), or an earlier installation of this transaction
    // claims, is refused with both names.
    static void RefuseSecondOwners(TransactionHost& host,
                                   const std::vector<std::unique_ptr<PackageTask>>& installations,
                                   const std::vector<std::unique_ptr<PackageTask>>& removals);

    const uint32_t retryBaseDelayMs_;
};

}  // namespace updaterlib
