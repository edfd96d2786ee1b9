#pragma once

// Answers the target choice in tests: records each call and runs the test's action (which
// may select a target), answering confirmed unless the test says otherwise.

#include <functional>
#include <vector>

#include "tools/kestrova_wizard/ui/steps/TargetChooser.h"

namespace kestrova_wizard::ui::testing {

class ScriptedTargetChooser final : public TargetChooser {
public:
    struct Call {
        bool quitOnCancel;
        int64_t required;
    };

    ScriptedTargetChooser() { TargetChooser::Install(this); }
    ~ScriptedTargetChooser() override { TargetChooser::Install(nullptr); }

    Result Choose(bool quitOnCancel, int64_t required, QWidget*) override {
        calls.push_back({quitOnCancel, required});
        if (action) action();
        return answer;
    }

    std::vector<Call> calls;
    std::function<void()> action;
    Result answer = Result::kConfirmed;
};

}  // namespace kestrova_wizard::ui::testing
