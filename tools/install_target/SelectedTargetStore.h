#pragma once

// The process-wide selected target and its lock; for the target code only.

#include <mutex>

#include "tools/install_target/SelectedTarget.h"

namespace kestrova_wizard::detail {

struct SelectedTargetStore {
    std::mutex lock;
    SelectedTarget target;
};

SelectedTargetStore& Store();

}  // namespace kestrova_wizard::detail
