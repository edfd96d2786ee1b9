#pragma once

#include <cstdint>
#include <functional>

class QWidget;

namespace kestrova_wizard::ui {

class TargetLister;

// What one run of the target choice knows of its caller.
struct TargetChoiceContext {
    TargetLister* lister = nullptr;  // not owned; required
    // Space the chosen place must offer, in bytes; 0 = none given. Negative (an uninstallation
    // frees space) is always satisfied.
    int64_t required = 0;
    // The program's main window: while it is not visible (the choice at start-up) closing a
    // step asks whether to end the installation; later it closes without a question.
    QWidget* mainWindow = nullptr;

    // Space the room check and the list's preselection ask for.
    uint64_t RequiredForRoom() const { return required > 0 ? static_cast<uint64_t>(required) : 0; }
    // Whether closing a step asks first.
    bool AsksBeforeClosing() const;
};

}  // namespace kestrova_wizard::ui
