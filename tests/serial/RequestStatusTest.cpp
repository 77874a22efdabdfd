/*
 * Pins how an OVERLAPPED block tells a running request from an ended one: pending shows error 0
 * and leaves the byte count alone, done stores both error and count.
 */
#include "serial/platform/RequestStatus.h"

#include <gtest/gtest.h>

namespace {

TEST(RequestStatus, APendingRequestHasNoErrorYet) {
    OVERLAPPED block{};
    // A count other than zero, so that a marking which cleared it would show.
    block.InternalHigh = 3;
    MarkRequestPending(block);
    EXPECT_TRUE(RequestPending(block));
    EXPECT_EQ(RequestError(block), 0u);
    EXPECT_EQ(block.InternalHigh, 3u);
}

TEST(RequestStatus, AnEndedRequestKeepsItsErrorAndCount) {
    // 259 is the value of STATUS_PENDING: a request that failed with it has
    // still ended.
    for (const DWORD error : {DWORD{0}, static_cast<DWORD>(ERROR_OPERATION_ABORTED), DWORD{259}, DWORD{0xFFFF}}) {
        OVERLAPPED block{};
        MarkRequestPending(block);
        MarkRequestDone(block, error, 7);
        EXPECT_FALSE(RequestPending(block)) << error;
        EXPECT_EQ(RequestError(block), error);
        EXPECT_EQ(block.InternalHigh, 7u);
    }
}

} // namespace
