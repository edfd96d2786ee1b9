#pragma once

#include <cstdint>

namespace updaterlib {

// The outcome of one step of a package or file task (also the result of the updater's jobs).
// Success is the empty result alone: every failure, a cancellation included, carries the
// error flag. The category is its own type, so "category is 0" cannot be written for
// "succeeded" (a cancellation's category is 0).
struct TaskError {
    enum class Category : uint32_t {
        kCancelled = 0,     // code kCodeCancelled
        kHttp = 1,          // code: the HTTP status the server answered
        kNoAnswer = 2,      // code: the download manager's own code; no server answered
        kIncomplete = 3,    // a step was not completed or its result failed the check
        kSystem = 4,        // code: system error or the digest job's error
        kDatabase = 5,      // code: the database's result code, or 0
        kInconsistent = 6,  // code 0
        kServerFault = 7,   // code: the transfer's HttpOutcome::Fault (the server misbehaved)
    };
    static constexpr Category kCancelled = Category::kCancelled;
    static constexpr Category kHttp = Category::kHttp;
    static constexpr Category kNoAnswer = Category::kNoAnswer;
    static constexpr Category kIncomplete = Category::kIncomplete;
    static constexpr Category kSystem = Category::kSystem;
    static constexpr Category kDatabase = Category::kDatabase;
    static constexpr Category kInconsistent = Category::kInconsistent;
    static constexpr Category kServerFault = Category::kServerFault;

    static constexpr uint32_t kCodeCheck = 1027;
    static constexpr uint32_t kCodeCancelled = 1028;
    static constexpr uint32_t kCodeInstallJob = 1029;
    static constexpr uint32_t kCodeRemovalJob = 1030;
    static constexpr uint32_t kCodeLanding = 1031;  // the room for a package was not made

    static TaskError Make(Category category, uint32_t code) { return {category, 1, code}; }
    // From the number a category is logged and reported with.
    static TaskError Make(uint32_t category, uint32_t code) {
        return Make(static_cast<Category>(category), code);
    }
    static TaskError Cancelled() { return Make(kCancelled, kCodeCancelled); }

    bool IsError() const { return error != 0; }
    bool Succeeded() const { return error == 0; }
    bool operator==(const TaskError&) const = default;

    Category category = Category::kCancelled;
    uint32_t error = 0;
    uint32_t code = 0;
};

// The number a category is logged and reported with.
constexpr uint32_t CategoryNumber(TaskError::Category category) {
    return static_cast<uint32_t>(category);
}

}  // namespace updaterlib
