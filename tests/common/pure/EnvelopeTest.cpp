// MessageEnvelope building and acceptance.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Envelope.h"

using namespace kq::env;

TEST(Envelope, BuildsTheWireLayout) {
    const unsigned char data[3] = {7, 8, 9};
    // The 0xEE fill proves that BuildEnvelope itself zeroes the name field behind "Src"; a skipped
    // byte would show up in the comparison.
    std::vector<unsigned char> e(47, 0xEE);
    BuildEnvelope(e.data(), 0x01020304, "Src", 0xA0B0C0D0, data, 3);
    // Numbers are little-endian: type at 0, a 32-byte name at 4, packet id at 36, data length at
    // 40, payload from 44.
    const unsigned char expected[47] = {4, 3, 2, 1, 'S', 'r', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0, 0, 0, 0, 0xD0, 0xC0, 0xB0, 0xA0, 3, 0, 0, 0, 7, 8, 9};
    EXPECT_EQ(0, memcmp(expected, e.data(), 47));
    EnvelopeFields f;
    ASSERT_TRUE(ParseEnvelope(e.data(), e.size(), &f));
    EXPECT_EQ(0x01020304u, f.type);
    EXPECT_EQ(0xA0B0C0D0u, f.packetId);
    EXPECT_STREQ("Src", f.srcName);
    EXPECT_EQ(3u, f.dataLength);
    // The parsed data points into the record and is no copy, so the record must outlive the
    // fields.
    EXPECT_EQ(e.data() + 44, f.data);
}

TEST(Envelope, AcceptsOnlyLongerThan44WithAMatchingDataLength) {
    struct Row {
        // The data length must equal the record length minus 44, as in 100 - 44 = 56. A 44-byte
        // record is refused even though its length of 0 matches.
        size_t recordLength;
        uint32_t dataLength;
        bool accepted;
    } rows[] = {{44, 0, false}, {45, 1, true}, {45, 0, false}, {45, 2, false},
                {100, 56, true}, {100, 0xFFFFFFFFu, false}, {10, 0, false}};
    for (const Row& r : rows) {
        // At least 44 bytes are allocated so that the writes to 40..43 stay inside, while the
        // parser is still told 10.
        std::vector<unsigned char> e(r.recordLength < 44 ? 44 : r.recordLength, 0);
        e[40] = (unsigned char)r.dataLength;
        e[41] = (unsigned char)(r.dataLength >> 8);
        e[42] = (unsigned char)(r.dataLength >> 16);
        e[43] = (unsigned char)(r.dataLength >> 24);
        EnvelopeFields f;
        EXPECT_EQ(r.accepted, ParseEnvelope(e.data(), r.recordLength, &f)) << r.recordLength << "/" << r.dataLength;
    }
}

TEST(Envelope, SourceNameWithoutTerminatorIsCutAt31) {
    std::vector<unsigned char> e(50, 'A');
    e[40] = 6;
    e[41] = e[42] = e[43] = 0;
    EnvelopeFields f;
    ASSERT_TRUE(ParseEnvelope(e.data(), e.size(), &f));
    EXPECT_EQ(31u, strlen(f.srcName));
}

TEST(Envelope, NameLengthAndSizeLimits) {
    EXPECT_EQ(31, NameLength(std::string(31, 'n').c_str()));
    EXPECT_EQ(-1, NameLength(std::string(32, 'n').c_str()));
    EXPECT_EQ(-1, NameLength(nullptr));
    EXPECT_EQ(0, NameLength(""));
    uint32_t size = 0;
    EXPECT_TRUE(EnvelopeSize(0, &size));
    EXPECT_EQ(44u, size);
    // 0xFFFFFFFF - 43 + 44 is exactly 2^32, which no longer fits the 32-bit size.
    EXPECT_FALSE(EnvelopeSize(0xFFFFFFFFu - 43, &size));
}
