// The send-id registry: oldest registration first, values kept as given,
// quiet misses.
#include "RegistSendId.h"

#include <gtest/gtest.h>

namespace {

TEST(RegistSendId, EmptyAndUnknownIdsAreQuietMisses) {
    CRegistSendId ids;
    // A marker, not 0: it shows that a miss leaves the caller's variable unwritten.
    uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(0, ids.Find(1, &out));
    EXPECT_EQ(0xDEADBEEFu, out);
    EXPECT_EQ(0, ids.Remove(1));
    ASSERT_EQ(1, ids.Add(2, 20));
    EXPECT_EQ(0, ids.Find(1, &out));
    EXPECT_EQ(0, ids.Remove(1));
    EXPECT_EQ(1u, ids.Count());
}

TEST(RegistSendId, DuplicatesAreServedOldestFirst) {
    CRegistSendId ids;
    ASSERT_EQ(1, ids.Add(9, 100));
    ASSERT_EQ(1, ids.Add(8, 50));
    ASSERT_EQ(1, ids.Add(9, 200));
    uint32_t out = 0;
    ASSERT_EQ(1, ids.Find(9, &out));
    EXPECT_EQ(100u, out);
    // Takes away one entry, the oldest under 9: the next Find gives 200 instead of 100, and the 50
    // under 8 stays.
    EXPECT_EQ(1, ids.Remove(9));
    ASSERT_EQ(1, ids.Find(9, &out));
    EXPECT_EQ(200u, out);
    EXPECT_EQ(1, ids.Remove(9));
    EXPECT_EQ(0, ids.Find(9, &out));
    ASSERT_EQ(1, ids.Find(8, &out));
    EXPECT_EQ(50u, out);
    EXPECT_EQ(1u, ids.Count());
}

TEST(RegistSendId, SendIdsAreKeptAsGiven) {
    CRegistSendId ids;
    // 0 and 0xFFFFFFFF are ordinary values here, so only the return value tells a hit from a miss.
    const uint32_t values[] = {0, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF};
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(1, ids.Add(i + 1, values[i]));
    for (uint32_t i = 0; i < 4; ++i) {
        // None of the four values, so a Find that returned 1 without writing would fail below.
        uint32_t out = 12345;
        ASSERT_EQ(1, ids.Find(i + 1, &out));
        EXPECT_EQ(values[i], out);
    }
}

} // namespace
