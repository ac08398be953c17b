// Record placement and the damaged-header treatment, on a plain byte view.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "MailboxRing.h"

using namespace kq::ring;

namespace {
// A segment for `capacity` payload bytes with guard bytes behind it that
// nothing may touch.
struct Segment {
    explicit Segment(uint32_t capacity) : size(capacity + kMailboxOverhead), bytes(size + kGuard, 0xA5) {
        InitRing(bytes.data(), size);
    }
    unsigned char* view() { return bytes.data(); }
    uint32_t head() { return ekq::GetU32(view() + 4); }
    uint32_t tail() { return ekq::GetU32(view() + 8); }
    void set(uint32_t off, uint32_t v) { ekq::PutU32(view() + off, v); }
    int write(uint32_t length, unsigned char fill = 0x11) {
        std::vector<unsigned char> data(length, fill);
        return WriteRecord(view(), size, data.data(), length);
    }
    // Payload length, or the ReadHead result.
    int read(std::vector<unsigned char>* out = nullptr) {
        HeadRecord h = ReadHead(view(), size);
        if (h.result != RING_OK) return h.result;
        EXPECT_LE(uint64_t(h.offset) + 8 + h.length, size);
        if (out) out->assign(view() + h.offset + 8, view() + h.offset + 8 + h.length);
        TakeHead(view(), h);
        return int(h.length);
    }
    bool guardsIntact() {
        for (size_t i = size; i < bytes.size(); ++i)
            if (bytes[i] != 0xA5) return false;
        return true;
    }
    static const uint32_t kGuard = 64;
    uint32_t size;
    std::vector<unsigned char> bytes;
};
}  // namespace

TEST(MailboxRing, CapacityIsExactlyOneRecordOfThatSize) {
    Segment s(100);
    EXPECT_EQ(RING_TOO_LONG, s.write(101));
    EXPECT_EQ(RING_OK, s.write(100));
    EXPECT_EQ(12u, s.head());
    EXPECT_EQ(RING_FULL, s.write(0));
    EXPECT_EQ(100, s.read());
    EXPECT_EQ(0u, s.head());
    EXPECT_EQ(0u, s.tail());
    EXPECT_EQ(RING_TOO_LONG, s.write(101));
    EXPECT_TRUE(s.guardsIntact());
}

TEST(MailboxRing, RecordsGoBehindTheNewestAndWrapOnlyIntoOneGap) {
    Segment s(100);  // record area 12..120
    ASSERT_EQ(RING_OK, s.write(30));  // 12..50
    ASSERT_EQ(RING_OK, s.write(30));  // 50..88
    EXPECT_EQ(50u, s.tail());
    // 88 + 8 + 25 = 121 > 120; the oldest is at 12, so only the room behind counts.
    EXPECT_EQ(RING_FULL, s.write(25));
    EXPECT_EQ(RING_OK, s.write(24));  // ends exactly at the segment's end
    EXPECT_EQ(88u, s.tail());
    EXPECT_EQ(30, s.read());  // head now 50: gap 12..50 in front, none behind
    // 12 + 8 + 31 = 51 > 50, and nothing behind: split free space is not used.
    EXPECT_EQ(RING_FULL, s.write(31));
    EXPECT_EQ(RING_OK, s.write(10));  // 12..30, wraps
    EXPECT_EQ(12u, s.tail());
    EXPECT_EQ(RING_OK, s.write(12));  // 30..50: ends exactly at the head
    EXPECT_EQ(RING_FULL, s.write(0));
    // Order survives the wrap.
    std::vector<int> lengths;
    for (int r; (r = s.read()) >= 0;) lengths.push_back(r);
    EXPECT_EQ((std::vector<int>{30, 24, 10, 12}), lengths);
    EXPECT_EQ(RING_OK, s.write(5));
    EXPECT_EQ(12u, s.head());  // an emptied ring starts again at 12
    EXPECT_TRUE(s.guardsIntact());
}

TEST(MailboxRing, ZeroLengthRecordAndPayloadBytesRoundTrip) {
    Segment s(64);
    const unsigned char data[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(RING_OK, WriteRecord(s.view(), s.size, nullptr, 0));
    ASSERT_EQ(RING_OK, WriteRecord(s.view(), s.size, data, 5));
    std::vector<unsigned char> out;
    EXPECT_EQ(0, s.read(&out));
    EXPECT_EQ(5, s.read(&out));
    EXPECT_EQ(0, memcmp(out.data(), data, 5));
    EXPECT_EQ(RING_EMPTY, s.read());
}

TEST(MailboxRing, UsableSegmentSizeIsBoundedByTheView) {
    EXPECT_EQ(120u, UsableSegmentSize(120, 4096));
    EXPECT_EQ(0u, UsableSegmentSize(4097, 4096));
    EXPECT_EQ(0u, UsableSegmentSize(19, 4096));
    EXPECT_EQ(0u, UsableSegmentSize(0xFFFFFFFFu, 4096));
}

// Each row damages a ring holding records at 12 (len 20) and 40 (len 10).
struct Damage {
    const char* what;
    uint32_t offset;  // field to overwrite
    uint32_t value;
};

class MailboxRingDamaged : public ::testing::TestWithParam<Damage> {};

TEST_P(MailboxRingDamaged, NeitherReaderNorWriterLeavesTheSegmentOrLoops) {
    Segment s(100);
    ASSERT_EQ(RING_OK, s.write(20));  // 12..40
    ASSERT_EQ(RING_OK, s.write(10));  // 40..58
    s.set(GetParam().offset, GetParam().value);

    Placement p = PlaceRecord(s.view(), s.size, 8);
    if (p.result == RING_OK) {
        EXPECT_GE(p.offset, kSegmentHeaderSize);
        EXPECT_LE(uint64_t(p.offset) + 16, s.size);
    } else {
        EXPECT_EQ(RING_DAMAGED, p.result) << GetParam().what;
    }
    // A bounded number of takes ends empty or damaged: never a cycle.
    int takes = 0, r = 0;
    while ((r = s.read()) >= 0) ASSERT_LT(++takes, 3) << GetParam().what;
    EXPECT_EQ(RING_DAMAGED, r) << GetParam().what;
    EXPECT_TRUE(s.guardsIntact());
    EXPECT_FALSE(RingConsistent(s.view(), s.size));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MailboxRingDamaged,
    ::testing::Values(Damage{"head below 12", 4, 4}, Damage{"head past the end", 4, 118},
                      Damage{"head far past the end", 4, 0xFFFFFFF0u}, Damage{"tail below 12", 8, 11},
                      Damage{"tail past the end", 8, 200}, Damage{"head 0 with a tail", 4, 0},
                      Damage{"tail 0 with a head", 8, 0}, Damage{"head length past the end", 12, 1000},
                      Damage{"head length wraps 32 bits", 12, 0xFFFFFFFCu},
                      Damage{"tail length past the end", 40, 200}, Damage{"next points outside", 16, 5000},
                      Damage{"next points into a record", 16, 30}, Damage{"next points back: a cycle", 44, 12},
                      Damage{"next beyond the tail", 16, 60}, Damage{"tail has a next", 44, 58}),
    [](const ::testing::TestParamInfo<Damage>& info) { return "row" + std::to_string(info.index); });

TEST(MailboxRing, ACycleThroughTheWrapIsCaught) {
    Segment s(100);
    ASSERT_EQ(RING_OK, s.write(30));  // 12
    ASSERT_EQ(RING_OK, s.write(30));  // 50
    ASSERT_EQ(RING_OK, s.write(24));  // 88, up to the end
    ASSERT_EQ(30, s.read());          // head 50
    ASSERT_EQ(RING_OK, s.write(10));  // 12, wrapped: tail 12 < head 50
    ASSERT_EQ(12u, s.tail());
    // The wrapped record points back to the head: 50 -> 88 -> 12 -> 50 -> ...
    s.set(12 + 4, 50);
    int takes = 0, r = 0;
    while ((r = s.read()) >= 0) ASSERT_LT(++takes, 4);
    EXPECT_EQ(RING_DAMAGED, r);
}

// Found by fuzz_mailbox_ring: a record that ends the segment, linked to
// its own end, was handed out and left the head where no record can be.
TEST(MailboxRing, ALinkBehindTheSegmentsLastRecordIsDamage) {
    Segment s(100);
    ASSERT_EQ(RING_OK, s.write(30));  // 12
    ASSERT_EQ(RING_OK, s.write(30));  // 50
    ASSERT_EQ(RING_OK, s.write(24));  // 88, up to the end (120)
    ASSERT_EQ(30, s.read());          // head 50
    ASSERT_EQ(RING_OK, s.write(10));  // 12, wrapped
    s.set(88 + 4, 120);
    EXPECT_FALSE(RingConsistent(s.view(), s.size));
    EXPECT_EQ(30, s.read());
    EXPECT_EQ(RING_DAMAGED, s.read());
    EXPECT_EQ(88u, s.head());
    EXPECT_TRUE(s.guardsIntact());
}

TEST(MailboxRing, RandomBytesNeverLeadOutsideTheSegment) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 3000; ++round) {
        Segment s(96);
        for (int w = 0; w < 4; ++w) s.write(rng() % 24);
        // Scribble over the header and a few record fields, with values
        // that are often near the interesting boundaries.
        for (int k = 0; k < 3; ++k) {
            uint32_t at = (rng() % 29) * 4;
            uint32_t v = (rng() % 3 == 0) ? rng() : rng() % (s.size + 16);
            s.set(at, v);
        }
        s.set(0, s.size);
        for (int step = 0; step < 64; ++step) {
            if (rng() % 2)
                s.write(rng() % 30);
            else if (s.read() == RING_DAMAGED)
                ResetRing(s.view());
        }
        ASSERT_TRUE(s.guardsIntact()) << "round " << round;
    }
}
