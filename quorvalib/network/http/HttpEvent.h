#pragma once

#include <cstdint>

#include "quorvalib/core/Event.h"
#include "quorvalib/network/http/HttpOutcome.h"

namespace quorvalib::network::http {

// The end of a download task: its outcome (status or the manager's own code, and whether the
// body arrived whole). The (id, code) form is an end without any status.
class HttpEvent : public core::Event, public HttpOutcome {
public:
    HttpEvent(uint64_t taskId, int32_t code) : HttpOutcome(NoStatus(code)), taskId(taskId) {}
    HttpEvent(uint64_t taskId, const HttpOutcome& outcome) : HttpOutcome(outcome), taskId(taskId) {}

    const HttpOutcome& Outcome() const { return *this; }

    uint64_t taskId;
};

}  // namespace quorvalib::network::http
