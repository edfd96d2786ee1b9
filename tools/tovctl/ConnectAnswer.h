#pragma once

// tovctl's answer to "the device does not answer, try again?": with --yes a few tries
// unasked, otherwise the question on the terminal (no terminal: give up).

#include <cstdio>

#include "tools/install_target/ConnectQuestion.h"

namespace tovctl {

class StopSignal;

class ConnectAnswer : public kestrova_wizard::ConnectQuestion {
public:
    static constexpr int kUnaskedTries = 3;

    // `in` is read only when `interactive`; Ctrl+C on `stop` answers no.
    ConnectAnswer(bool yes, bool interactive, int in, std::FILE* err, StopSignal& stop);

    bool TryAgain() override;

private:
    const bool yes_;
    const bool interactive_;
    const int in_;
    std::FILE* const err_;
    StopSignal& stop_;
    int tried_ = 0;
};

}  // namespace tovctl
