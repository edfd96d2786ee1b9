#pragma once

// Who lets the user choose the install target for the main window and the install page: the
// target choice dialogs, or a test's script.
//
//   if (TargetChooser::Current().Choose(true, 0, this) != TargetChooser::Result::kConfirmed) ...

#include <cstdint>

class QWidget;

namespace kestrova_wizard::ui {

class TargetChooser {
public:
    enum class Result {
        kConfirmed,  // a target is selected
        kBack,       // the first step ended with Back
        kCancelled,  // the user confirmed leaving
    };

    virtual ~TargetChooser() = default;

    // Runs the choice; `required` is the space the target must offer (0: none; a negative
    // requirement frees space and always fits). On kConfirmed the selected target is set.
    virtual Result Choose(bool quitOnCancel, int64_t required, QWidget* parent) = 0;

    // The chooser installed (the program installs the dialogs); without one every choice is
    // given up.
    static TargetChooser& Current();
    // Not owned; null removes it. User-interface thread only.
    static void Install(TargetChooser* chooser);
    static bool Installed();
};

}  // namespace kestrova_wizard::ui
