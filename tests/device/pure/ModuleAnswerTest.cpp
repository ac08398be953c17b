// The answer bytes and the request verdict, without a communicator.
#include "ModuleAnswer.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using namespace kqdev;

// The expected verdicts show two rules. A source name equal to the device's own name, in whatever
// letter case, or an empty or null one is Unanswerable, and this wins over the length:
// "localDEVICE" with 2 bytes is not TooShort. The whole name counts, so "LocalDevice2" is
// accepted.
TEST(ModuleAnswer, Verdicts) {
    const unsigned char five[5] = {1, 2, 3, 4, 5};
    struct Case {
        const char* src;
        const unsigned char* data;
        uint32_t length;
        Verdict verdict;
    } cases[] = {
        {"Module", five, 5, Verdict::Accept},
        {"Module", five, 4, Verdict::TooShort},
        {"Module", five, 1, Verdict::TooShort},
        {"Module", five, 0, Verdict::TooShort},
        {"Module", nullptr, 5, Verdict::TooShort},
        {"LocalDevice", five, 5, Verdict::Unanswerable},
        {"localDEVICE", five, 2, Verdict::Unanswerable},
        {"", five, 5, Verdict::Unanswerable},
        {nullptr, five, 5, Verdict::Unanswerable},
        {"LocalDevice2", five, 5, Verdict::Accept},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.verdict, Classify(c.src, "LocalDevice", c.data, c.length)) << (c.src ? c.src : "null") << c.length;
}

// The command word is read low byte first: 03 00 03 10 gives 0x10030003. With fewer than four
// bytes or a null pointer the result is 0, not a partly read word.
TEST(ModuleAnswer, CommandWord) {
    const unsigned char d[4] = {0x03, 0x00, 0x03, 0x10};
    EXPECT_EQ(0x10030003u, CommandOf(d, 4));
    EXPECT_EQ(0u, CommandOf(d, 3));
    EXPECT_EQ(0u, CommandOf(nullptr, 4));
}

// The buffer has one byte while lengths of 2, 3 and INT_MAX are passed with it, so these functions
// may judge the pointer and the length but must not read the data. INT_MAX yields 0 and is not cut
// down to some limit.
TEST(ModuleAnswer, ResultLengths) {
    const unsigned char b[1] = {0};
    EXPECT_EQ(3u, ResponseResultLength(0, b, 3));
    EXPECT_EQ(3u, ResponseResultLength(7, b, 3));
    EXPECT_EQ(0u, ResponseResultLength(-1, b, 3));
    EXPECT_EQ(0u, ResponseResultLength(0, b, 0));
    EXPECT_EQ(0u, ResponseResultLength(0, b, -5));
    EXPECT_EQ(0u, ResponseResultLength(0, nullptr, 3));
    EXPECT_EQ(0u, ResponseResultLength(0, b, INT_MAX));
    EXPECT_EQ(2u, NotificationResultLength(b, 2));
    EXPECT_EQ(0u, NotificationResultLength(b, 0));
    EXPECT_EQ(0u, NotificationResultLength(nullptr, 2));
    EXPECT_EQ(0u, NotificationResultLength(b, INT_MAX));
}

// Each comparison takes in one byte past the expected body; it must still be 0xEE, which shows
// that the writer stopped in time.
TEST(ModuleAnswer, Bodies) {
    std::vector<unsigned char> out(16, 0xEE);
    WriteRefusal(out.data());
    EXPECT_EQ((std::vector<unsigned char>{0x02, 0, 0, 0xF0, 0xEE}), std::vector<unsigned char>(out.begin(), out.begin() + 5));

    const unsigned char r[2] = {0xAA, 0xBB};
    out.assign(16, 0xEE);
    WriteResponse(out.data(), 0x10030001, 2, r, 2);
    EXPECT_EQ((std::vector<unsigned char>{0x01, 0, 0x03, 0x10, 2, 0, 0, 0, 0xAA, 0xBB, 0xEE}),
              std::vector<unsigned char>(out.begin(), out.begin() + 11));

    out.assign(16, 0xEE);
    // The send id comes before the code in the call but after it in the bytes: -2 is written as FE
    // FF FF FF, then 0x01020304 as 4, 3, 2, 1, then the one result byte, 13 bytes in all.
    WriteNotification(out.data(), 0x01020304, -2, r, 1);
    EXPECT_EQ((std::vector<unsigned char>{0x01, 0, 0x03, 0x20, 0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1, 0xAA, 0xEE}),
              std::vector<unsigned char>(out.begin(), out.begin() + 14));
}

} // namespace
