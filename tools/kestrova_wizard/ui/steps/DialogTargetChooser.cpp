/*
 * Adapts the TargetChooser interface to the dialog flow: it packs the lister, the required bytes
 * and the parent's top-level window into the options, runs RunTargetChoice and maps its results
 * onto Result.
 */
#include "tools/kestrova_wizard/ui/steps/DialogTargetChooser.h"

#include <QWidget>

#include "tools/kestrova_wizard/app/CommandLine.h"
#include "tools/kestrova_wizard/ui/steps/RunTargetChoice.h"

namespace kestrova_wizard::ui {

TargetChooser::Result DialogTargetChooser::Choose(bool quitOnCancel, int64_t required,
                                                  QWidget* parent) {
    TargetChoiceOptions options;
    options.context = {&lister_, required, parent ? parent->window() : nullptr};
    options.quitOnCancel = quitOnCancel;
    options.installOnly = wizard::CurrentRunMode() == wizard::RunMode::kInstallOnly;
    // The main window ends the start itself when the choice is given up.
    options.requestQuit = [] {};
    switch (RunTargetChoice(options, parent)) {
        case TargetChoiceResult::kConfirmed: return Result::kConfirmed;
        case TargetChoiceResult::kBack: return Result::kBack;
        case TargetChoiceResult::kCancelled: break;
    }
    // kCancelled, and any value outside the enumeration, both end here.
    return Result::kCancelled;
}

}  // namespace kestrova_wizard::ui
