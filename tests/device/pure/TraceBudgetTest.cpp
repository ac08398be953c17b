// The budget of trace lines for a provider that keeps answering wrongly:
// a burst, then one line per interval, saying how many were held back; the
// tick count may wrap in between.
#include "TraceBudget.h"

#include <gtest/gtest.h>

using kqdev::CTraceBudget;

namespace {

TEST(TraceBudget, BurstThenOnePerIntervalWithTheCountHeldBack) {
    for (uint32_t start : {1000u, 0xFFFFFF00u}) {
        SCOPED_TRACE(start);  // the second wraps
        CTraceBudget budget(3, 1000);
        unsigned held = 99;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(budget.Take(start, &held));
            EXPECT_EQ(0u, held);
        }
        EXPECT_FALSE(budget.Take(start + 10, &held));
        EXPECT_FALSE(budget.Take(start + 999, &held));
        ASSERT_TRUE(budget.Take(start + 1000, &held)) << "one earned per interval";
        EXPECT_EQ(2u, held);
        EXPECT_FALSE(budget.Take(start + 1500, &held));
        // A long quiet spell earns the burst back, no more.
        ASSERT_TRUE(budget.Take(start + 60000, &held));
        EXPECT_EQ(1u, held);
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(budget.Take(start + 60000, &held));
        EXPECT_EQ(0u, held);
        EXPECT_FALSE(budget.Take(start + 60000, &held));
    }
}

}  // namespace
