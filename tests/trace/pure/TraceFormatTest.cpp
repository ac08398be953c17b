/*
 * Pins down the text that the trace formatting produces: conversions, cutting to the buffer size,
 * the dump layout and the base name of a path.
 */
#include "TraceFormat.h"

#include <gtest/gtest.h>

#include <string>

using kq::tracefmt::FormatTextV;

TEST(TraceFormat, ConversionsOfTheInterface) {
    char buf[256];
    FormatTextV(buf, sizeof buf, "a%db%xc%sd%lde%luf%%", -12, 0xABCDu, "txt", -7L, 4000000000UL);
    EXPECT_STREQ("a-12babcdctxtd-7e4000000000f%", buf);
}

TEST(TraceFormat, UnknownConversionIsKeptAndConsumesNothing) {
    char buf[64];
    // The 5 goes to %d because %q takes no argument.
    FormatTextV(buf, sizeof buf, "%q %d %", 5);
    EXPECT_STREQ("%q 5 %", buf);
}

TEST(TraceFormat, NullStringAndTruncation) {
    char buf[8];
    FormatTextV(buf, sizeof buf, "%s-%s", static_cast<const char*>(nullptr), "abcdef");
    // Eight bytes hold seven characters and the null, which "(null)-" fills exactly.
    EXPECT_STREQ("(null)-", buf);
    FormatTextV(buf, sizeof buf, "%d", -2147483647 - 1);
    EXPECT_STREQ("-214748", buf);
}

TEST(TraceFormat, DumpLines) {
    unsigned char d[18];
    for (int i = 0; i < 18; ++i) d[i] = static_cast<unsigned char>('A' + i);
    // A zero byte shows as a dot in the text column. Eighteen bytes make one full line of 16 and a
    // second of 2, at offset 0010.
    d[1] = 0;
    char buf[512];
    kq::tracefmt::FormatDump(buf, sizeof buf, d, 18);
    std::string s = buf;
    EXPECT_EQ(0u, s.find("0000: 41 00 43 "));
    EXPECT_NE(std::string::npos, s.find("|A.CDEFGHIJKLMNOP|\n0010: 51 52 "));
    EXPECT_NE(std::string::npos, s.find("|QR|\n"));
}

TEST(TraceFormat, BaseName) {
    EXPECT_STREQ("x.cpp", kq::tracefmt::BaseName("/a/b\\x.cpp"));
    EXPECT_STREQ("x.cpp", kq::tracefmt::BaseName("x.cpp"));
}
