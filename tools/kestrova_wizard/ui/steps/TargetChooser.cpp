#include "tools/kestrova_wizard/ui/steps/TargetChooser.h"

#include "common/debug/Log.h"
#include "common/debug/LogChannel.h"

TOV_DEFINE_LOG_CHANNEL(TargetChooser);

namespace kestrova_wizard::ui {
namespace {

// Without a chooser nobody can pick a target: the choice counts as given up.
class NoTargetChooser final : public TargetChooser {
public:
    Result Choose(bool, int64_t, QWidget*) override {
        TOV_LOG_ERROR(TargetChooser, "TargetChooser::Choose: no target choice is installed.");
        return Result::kCancelled;
    }
};

TargetChooser* g_installed = nullptr;  // user-interface thread only

}  // namespace

TargetChooser& TargetChooser::Current() {
    static NoTargetChooser none;
    return g_installed ? *g_installed : none;
}

void TargetChooser::Install(TargetChooser* chooser) { g_installed = chooser; }

bool TargetChooser::Installed() { return g_installed != nullptr; }

}  // namespace kestrova_wizard::ui
