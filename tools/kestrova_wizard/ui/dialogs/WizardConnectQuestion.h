#pragma once

#include <functional>
#include <memory>

#include "tools/install_target/ConnectQuestion.h"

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
    // Now on the user-interface thread, or queued to it.
    static void _Later(const std::function<void()>& call);

    // Touched on the user-interface thread only; shared with the calls queued there, which may
    // run after this object is gone.
    std::shared_ptr<int> waits_ = std::make_shared<int>(0);
};

}  // namespace kestrova_wizard::ui
