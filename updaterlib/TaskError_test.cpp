#include "updaterlib/TaskError.h"

#include <gtest/gtest.h>

namespace updaterlib {
namespace {

// A task that has let go answers "cancelled": it must never read as success, and the old
// test "category is 0" must not even compile.
template <typename T>
concept CategoryReadsAsNumber = requires(const T& error) { error.category == 0u; };

TEST(TaskErrorTest, OnlyTheEmptyResultIsSuccess) {
    EXPECT_FALSE(CategoryReadsAsNumber<TaskError>);
    EXPECT_TRUE(TaskError{}.Succeeded());
    EXPECT_FALSE(TaskError{}.IsError());
    const TaskError failures[] = {
        TaskError::Cancelled(),
        TaskError::Make(TaskError::kCancelled, 0),
        TaskError::Make(TaskError::kHttp, 404),
        TaskError::Make(TaskError::kNoAnswer, 458),
        TaskError::Make(TaskError::kIncomplete, TaskError::kCodeCheck),
        TaskError::Make(TaskError::kSystem, 5),
        TaskError::Make(TaskError::kDatabase, 0),
        TaskError::Make(TaskError::kInconsistent, 0),
    };
    for (const TaskError& failure : failures) {
        SCOPED_TRACE(CategoryNumber(failure.category));
        EXPECT_FALSE(failure.Succeeded());
        EXPECT_TRUE(failure.IsError());
        EXPECT_NE(failure, TaskError{});
    }
}

}  // namespace
}  // namespace updaterlib
