#include "serial/platform/TimeoutCompletion.h"

#include <gtest/gtest.h>

namespace {

// Wine completes a serial read that its read time-outs ended with the
// time-out status, which GetOverlappedResult turns into ERROR_TIMEOUT: the
// request is still complete with what it moved.
TEST(TimeoutCompletion, ARequestEndedByItsTimeoutsIsCompleteWithWhatItMoved) {
    OVERLAPPED block{};
    block.InternalHigh = 2;
    DWORD count = 99;
    EXPECT_TRUE(CompletedByTimeouts(ERROR_TIMEOUT, block, &count));
    EXPECT_EQ(count, 2u);
    block.InternalHigh = 0;
    EXPECT_TRUE(CompletedByTimeouts(ERROR_TIMEOUT, block, nullptr));
}

TEST(TimeoutCompletion, EveryOtherFailureStaysAFailure) {
    OVERLAPPED block{};
    block.InternalHigh = 2;
    for (const DWORD error :
         {static_cast<DWORD>(ERROR_OPERATION_ABORTED), static_cast<DWORD>(ERROR_GEN_FAILURE), DWORD{996}, DWORD{0}}) {
        DWORD count = 99;
        EXPECT_FALSE(CompletedByTimeouts(error, block, &count)) << error;
        EXPECT_EQ(count, 99u) << error;
    }
}

} // namespace
