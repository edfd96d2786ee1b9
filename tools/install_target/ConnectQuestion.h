#pragma once

// What the user is asked while a connected device does not answer. The interface layer
// answers it: the wizard with a message box ("MB_CAP_ERRCONNDEV", "MB_TEXT_ERRCONNDEV", Yes
// and No) and the wait cursor, tovctl with a question on the terminal or its --yes option.
// Every device operation that connects asks the process-wide one; without one it gives up at
// the first failed attempt.

#include <memory>

namespace kestrova_wizard {

class ConnectQuestion {
public:
    virtual ~ConnectQuestion() = default;

    // Around the whole connect loop (the wizard shows the wait cursor meanwhile).
    virtual void BeginWait() {}
    virtual void EndWait() {}
    // The device did not answer: true tries again, false gives up.
    virtual bool TryAgain() = 0;
};

// Answers "try again" a fixed number of times, then gives up (tovctl --yes, tests).
class RepeatConnectQuestion : public ConnectQuestion {
public:
    explicit RepeatConnectQuestion(int times) : left_(times) {}
    bool TryAgain() override { return left_-- > 0; }

private:
    int left_;
};

// The process-wide question; set it before any device work starts (null: nobody is asked).
void SetConnectQuestion(std::shared_ptr<ConnectQuestion> question);
std::shared_ptr<ConnectQuestion> GetConnectQuestion();

}  // namespace kestrova_wizard
