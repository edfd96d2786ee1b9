/*
 * Decides whether tovctl tries a silent device again. With yes it retries up to kUnaskedTries
 * times without asking. Without a terminal it gives up at once. Otherwise it asks on err and reads
 * one line from in, and a readable stop descriptor ends the question as no.
 */
#include "tools/tovctl/ConnectAnswer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tools/tovctl/StopSignal.h"

namespace tovctl {

ConnectAnswer::ConnectAnswer(bool yes, bool interactive, int in, std::FILE* err,
                             StopSignal& stop)
    : yes_(yes), interactive_(interactive), in_(in), err_(err), stop_(stop) {}

bool ConnectAnswer::TryAgain() {
    if (yes_) {
        if (tried_ >= kUnaskedTries) return false;
        ++tried_;
        std::fprintf(err_, "tovctl: the device does not answer; trying again (%d of %d)\n",
                     tried_, kUnaskedTries);
        return true;
    }
    if (!interactive_) {
        std::fprintf(err_, "tovctl: the device does not answer (--yes tries again)\n");
        return false;
    }
    std::fprintf(err_, "The device does not answer. Is it connected and its server running?\n"
                       "Try again? [y/N] ");
    std::fflush(err_);
    std::string line;
    while (true) {
        pollfd fds[2] = {{in_, POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents & POLLIN) {
            stop_.Take();
            std::fputc('\n', err_);
            return false;
        }
        char c = 0;
        const ssize_t got = ::read(in_, &c, 1);
        // End of input or a read error ends the line like Enter. Only the first character decides,
        // so "yes" answers yes and an empty line answers no.
        if (got <= 0 || c == '\n') break;
        line += c;
    }
    return !line.empty() && (line[0] == 'y' || line[0] == 'Y');
}

}  // namespace tovctl
