/*
 * Queues copies of updater notifications under lock_ and signals them through an eventfd counter
 * that is readable while it is non-zero. Each handler builds a ServiceNotice and passes it to
 * _Push, which queues it and adds one to the counter. The main loop waits on Fd() and calls Take
 * until it returns false, and that last call drains the counter so the fd stops being readable.
 */
#include "tools/tovctl/ServiceEvents.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "updaterlib/UpdaterService.h"

namespace tovctl {

// Non-blocking, so the write in _Push and the drain in Take never wait. On failure fd_ is -1,
// which Valid() reports.
ServiceEvents::ServiceEvents() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ServiceEvents::~ServiceEvents() {
    if (fd_ >= 0) close(fd_);
}

void ServiceEvents::_Push(ServiceNotice notice) {
    {
        std::lock_guard guard(lock_);
        notices_.push_back(std::move(notice));
    }
    const uint64_t one = 1;
    // The counter only wakes the loop; a full counter already does.
    [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
}

bool ServiceEvents::Take(ServiceNotice& notice) {
    std::lock_guard guard(lock_);
    if (notices_.empty()) {
        uint64_t count = 0;
        // Drains only once the queue is found empty under the lock, so the fd stays readable while
        // notices remain. A push whose write lands after this drain only causes one extra empty
        // Take.
        [[maybe_unused]] const ssize_t drained = read(fd_, &count, sizeof count);
        return false;
    }
    notice = std::move(notices_.front());
    notices_.pop_front();
    return true;
}

void ServiceEvents::OnProgress(updaterlib::ProgressEvent& event) {
    ServiceNotice notice;
    notice.kind = ServiceNotice::kProgress;
    // Copies each field into a new event, so the notice does not refer to the caller's event
    // object.
    notice.progress = std::make_unique<updaterlib::ProgressEvent>(
        event.kind, event.done, event.itemDone, event.total, event.itemTotal, event.text);
    _Push(std::move(notice));
}

void ServiceEvents::OnTaskDone(updaterlib::TaskDoneEvent& event) {
    ServiceNotice notice;
    notice.kind = ServiceNotice::kTaskDone;
    notice.task = event.kind;
    notice.code = event.code;
    notice.message = event.message;
    // The outcomes are copied with the notice for the main thread.
    notice.outcomes = event.outcomes;
    _Push(std::move(notice));
}

void ServiceEvents::OnStateChanged(updaterlib::StateChangedEvent& event) {
    ServiceNotice notice;
    notice.kind = ServiceNotice::kStateChanged;
    notice.state = event.newState;
    _Push(std::move(notice));
}

}  // namespace tovctl
