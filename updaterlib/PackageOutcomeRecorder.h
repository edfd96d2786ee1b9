#pragma once

// What each ordered package became, for the end of a preparation or processing: the versions
// installed before the work (by name) and the orders are noted when it starts; at its end the
// database says what is installed now and the transaction's tasks say why a package failed.
// A processing that follows its preparation keeps the preparation's notes, so that an update
// whose old version went during the preparation still reads as an update. Service thread.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "updaterlib/Package.h"
#include "updaterlib/PackageOutcome.h"
#include "updaterlib/TaskError.h"

namespace updaterlib {

class PackageDatabase;
class PackageTransaction;

class PackageOutcomeRecorder {
public:
    // Notes the packages ordered for install or removal (others are ignored) and what is
    // installed of their names; `fresh` forgets the earlier notes first, else the new orders
    // join them (a processing reports what its preparation already removed).
    void Begin(PackageDatabase& database, const std::vector<Package>& ordered, bool fresh);
    // One outcome per noted order (an update's removal of the old version folds into its
    // install). `transaction` may be null (the work ended before one started); `failure` is
    // the error of packages that have none of their own (cancel, no room), all zero when the
    // work ended because another package failed.
    PackageOutcomes Finish(PackageDatabase& database, const PackageTransaction* transaction,
                           bool preparation, bool succeeded, const TaskError& failure,
                           OutcomeTarget target) const;
    void Clear();

private:
    struct Noted {
        int32_t id = -1;
        std::string name;
        std::string title;
        std::string version;
        int32_t operation = 0;
        int32_t status = 0;  // when noted
    };
    std::vector<Noted> ordered_;
    std::map<std::string, std::vector<std::string>> installedBefore_;  // by name
};

}  // namespace updaterlib
