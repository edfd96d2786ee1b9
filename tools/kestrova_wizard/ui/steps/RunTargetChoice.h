#pragma once

// The target choice: the first step (card or device) and the second (which place), at the
// program's start and from the install page's Choose storage button.
//
//   SystemTargetLister lister;
//   TargetChoiceOptions options;
//   options.context = {&lister, requiredBytes, mainWindow};
//   options.quitOnCancel = true;             // at start-up: a cancel ends the program
//   if (RunTargetChoice(options) == TargetChoiceResult::kConfirmed) ... GetSelectedTarget() ...

#include <functional>

#include "tools/kestrova_wizard/ui/steps/TargetChoiceContext.h"

namespace kestrova_wizard::ui {

enum class TargetChoiceResult {
    kConfirmed,  // a target was chosen (or the steps ended any other way)
    kBack,       // the first step's Back
    kCancelled,  // the user confirmed leaving
};

struct TargetChoiceOptions {
    TargetChoiceContext context;
    // At start-up: a cancel shows the installation-failed window in install-only runs and
    // requests the end of the program.
    bool quitOnCancel = false;
    bool installOnly = false;
    // How the end of the program is requested; by default a queued quit of the application.
    std::function<void()> requestQuit;
};

// A confirmed choice replaces the selected target; back and cancelled leave it unchanged.
TargetChoiceResult RunTargetChoice(const TargetChoiceOptions& options, QWidget* parent = nullptr);

}  // namespace kestrova_wizard::ui
