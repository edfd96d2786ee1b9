#pragma once

#include "tools/kestrova_wizard/targets/ConnectQuestion.h"

namespace kestrova_wizard::ui {

// The wizard's answer while a connected device does not respond: the wait cursor around the
// connecting, and "MB_TEXT_ERRCONNDEV" with Yes (try again) and No (give up) after each failed
// attempt. The wizard installs it at start:
//   SetConnectQuestion(std::make_shared<WizardConnectQuestion>());
// Any thread: the cursor and the question are shown on the user-interface thread.
class WizardConnectQuestion : public ConnectQuestion {
public:
    void BeginWait() override;
    void EndWait() override;
    bool TryAgain() override;

private:
    int waits_ = 0;
};

}  // namespace kestrova_wizard::ui
