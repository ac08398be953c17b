// Mailbox ring under arbitrary segments and operation scripts.
//
// Input: flags, view size, then (raw mode) the segment image, then a script
// of writes, reads, resets and single-byte damage. The view is a heap block
// of exactly its size, so any access outside it is caught by AddressSanitizer;
// bytes between the trusted limit and the end of the view are watched too.
// Whenever the ring passes RingConsistent, a model of its records is taken by
// draining a copy; from then on every read must return exactly the model's
// oldest record, so records cannot be lost, reordered or overwritten.
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "FuzzCheck.h"
#include "MailboxRing.h"

using namespace kq::ring;

namespace {

constexpr size_t kMaxView = 1024;
constexpr int kMaxOps = 2048;

using Payload = std::vector<unsigned char>;

struct Ring {
    std::unique_ptr<unsigned char[]> view;
    size_t viewSize = 0;
    uint32_t limit = 0;
    uint32_t segmentField = 0;   // header word 0: ring operations never touch it
    uint32_t watchFrom = 0;      // view bytes past limit (and the header)...
    Payload beyondLimit;         // ...are never touched either
    std::deque<Payload> model;
    bool modelValid = false;
    bool sane = false;           // only this script's writes since an empty ring
};

uint32_t Head(const Ring& r) { return ekq::GetU32(r.view.get() + 4); }
uint32_t Tail(const Ring& r) { return ekq::GetU32(r.view.get() + 8); }

// A head record that ReadHead accepted lies inside the trusted segment.
void CheckHeadInside(const HeadRecord& h, uint32_t limit) {
    FUZZ_CHECK(h.offset >= kSegmentHeaderSize);
    FUZZ_CHECK(FitsWithin(h.offset, kRecordHeaderSize, limit));
    FUZZ_CHECK(FitsWithin(h.offset + kRecordHeaderSize, h.length, limit));
    FUZZ_CHECK(h.next == 0 || (h.next >= kSegmentHeaderSize && FitsWithin(h.next, kRecordHeaderSize, limit)));
}

// Every record of a consistent ring reads back, in a bounded number of steps.
void TakeModel(Ring& r) {
    std::unique_ptr<unsigned char[]> copy(new unsigned char[r.viewSize]);
    std::memcpy(copy.get(), r.view.get(), r.viewSize);
    r.model.clear();
    const uint32_t bound = r.limit / kRecordHeaderSize + 2;
    for (uint32_t step = 0;; ++step) {
        FUZZ_CHECK(step <= bound);
        HeadRecord h = ReadHead(copy.get(), r.limit);
        if (h.result == RING_EMPTY) break;
        FUZZ_CHECK(h.result == RING_OK);
        CheckHeadInside(h, r.limit);
        const unsigned char* p = copy.get() + h.offset + kRecordHeaderSize;
        r.model.emplace_back(p, p + h.length);
        TakeHead(copy.get(), h);
    }
    r.modelValid = true;
}

void CheckUntouched(const Ring& r) {
    FUZZ_CHECK(ekq::GetU32(r.view.get()) == r.segmentField);
    FUZZ_CHECK(r.beyondLimit.size() == r.viewSize - r.watchFrom);
    FUZZ_CHECK(r.beyondLimit.empty() ||
               std::memcmp(r.beyondLimit.data(), r.view.get() + r.watchFrom, r.beyondLimit.size()) == 0);
}

Payload MakePayload(uint32_t length, uint32_t seq) {
    Payload p(length);
    for (uint32_t i = 0; i < length; ++i) p[i] = (unsigned char)(seq * 131u + i * 7u + (i >> 8));
    return p;
}

// Placement is checked first; then the record goes in through CommitRecord
// or, with oneCall, through WriteRecord, which must place it the same way.
void DoWrite(Ring& r, uint32_t length, uint32_t seq, bool oneCall) {
    const uint32_t head = Head(r), tail = Tail(r);
    const bool fits = r.limit >= kMailboxOverhead && length <= r.limit - kMailboxOverhead;
    const Payload before(r.view.get(), r.view.get() + r.viewSize);

    Placement p = PlaceRecord(r.view.get(), r.limit, length);
    FUZZ_CHECK(p.result == RING_OK || p.result == RING_TOO_LONG || p.result == RING_FULL ||
               p.result == RING_DAMAGED);
    FUZZ_CHECK((p.result == RING_TOO_LONG) == !fits);
    // The first record of an empty ring always lands at the start.
    if (fits && head == 0 && tail == 0) FUZZ_CHECK(p.result == RING_OK && p.offset == kSegmentHeaderSize && p.linkFrom == 0);

    if (p.result != RING_OK) {
        FUZZ_CHECK(std::memcmp(before.data(), r.view.get(), r.viewSize) == 0);
        if (p.result == RING_DAMAGED && r.modelValid) {
            // A consistent ring refuses a write only when its wrapped newest
            // record already runs into the oldest, which no writer produces.
            FUZZ_CHECK(!r.sane);
            FUZZ_CHECK(tail < head);
            FUZZ_CHECK(uint64_t(tail) + kRecordHeaderSize + ekq::GetU32(r.view.get() + tail) > head);
        }
        return;
    }
    FUZZ_CHECK(p.offset >= kSegmentHeaderSize && FitsWithin(p.offset, kRecordHeaderSize + length, r.limit));
    FUZZ_CHECK(p.linkFrom == 0 || (p.linkFrom >= kSegmentHeaderSize && FitsWithin(p.linkFrom, kRecordHeaderSize, r.limit)));
    Payload payload = MakePayload(length, seq);
    if (oneCall)
        FUZZ_CHECK(WriteRecord(r.view.get(), r.limit, payload.data(), length) == RING_OK);
    else
        CommitRecord(r.view.get(), p, payload.data(), length);
    FUZZ_CHECK(Tail(r) == p.offset && Head(r) != 0);
    if (r.modelValid) {
        r.model.push_back(std::move(payload));
        FUZZ_CHECK(RingConsistent(r.view.get(), r.limit));
    }
}

void DoRead(Ring& r) {
    const Payload before(r.view.get(), r.view.get() + r.viewSize);
    HeadRecord h = ReadHead(r.view.get(), r.limit);
    FUZZ_CHECK(std::memcmp(before.data(), r.view.get(), r.viewSize) == 0);
    if (h.result == RING_EMPTY) {
        FUZZ_CHECK(Head(r) == 0);
        if (r.modelValid) FUZZ_CHECK(r.model.empty());
        return;
    }
    if (h.result == RING_DAMAGED) {
        FUZZ_CHECK(!r.modelValid);
        return;
    }
    FUZZ_CHECK(h.result == RING_OK);
    CheckHeadInside(h, r.limit);
    // Copied into a block of its own size, as the mailbox hands it out.
    const unsigned char* p = r.view.get() + h.offset + kRecordHeaderSize;
    Payload got(p, p + h.length);
    TakeHead(r.view.get(), h);
    if (h.next == 0) FUZZ_CHECK(Head(r) == 0 && Tail(r) == 0);
    if (r.modelValid) {
        FUZZ_CHECK(!r.model.empty());
        FUZZ_CHECK(got == r.model.front());
        r.model.pop_front();
        FUZZ_CHECK(r.model.empty() == (h.next == 0));
        FUZZ_CHECK(RingConsistent(r.view.get(), r.limit));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const uint8_t flags = in.U8();
    Ring r;
    r.viewSize = kSegmentHeaderSize + in.U16() % (kMaxView - kSegmentHeaderSize + 1);
    r.view.reset(new unsigned char[r.viewSize]);
    std::memset(r.view.get(), 0, r.viewSize);

    if (flags & 1) {
        // Raw image: whatever another process may have left in the segment.
        size_t got = 0;
        const uint8_t* image = in.Take(r.viewSize, &got);
        std::memcpy(r.view.get(), image, got);
        if (flags & 2) ekq::PutU32(r.view.get(), uint32_t(r.viewSize));
    } else {
        uint32_t segment = uint32_t(r.viewSize);
        if ((flags & 2) && r.viewSize > kMailboxOverhead) segment = kMailboxOverhead + in.U16() % uint32_t(r.viewSize - kMailboxOverhead);
        InitRing(r.view.get(), segment);
    }
    r.segmentField = ekq::GetU32(r.view.get());
    r.limit = UsableSegmentSize(r.segmentField, r.viewSize);
    FUZZ_CHECK(r.limit == 0 || (r.limit >= kMailboxOverhead && r.limit <= r.viewSize));
    r.watchFrom = r.limit > kSegmentHeaderSize ? r.limit : kSegmentHeaderSize;
    r.beyondLimit.assign(r.view.get() + r.watchFrom, r.view.get() + r.viewSize);
    r.sane = !(flags & 1);

    uint32_t seq = 0;
    for (int op = 0; op < kMaxOps && !in.Empty(); ++op) {
        if (!r.modelValid && RingConsistent(r.view.get(), r.limit)) TakeModel(r);
        const uint8_t code = in.U8();
        switch (code % 8) {
        case 0:
        case 1: DoWrite(r, in.U8(), ++seq, false); break;
        case 2: DoWrite(r, in.U8(), ++seq, true); break;
        case 3: DoWrite(r, in.U16(), ++seq, false); break;
        case 4:
        case 5: DoRead(r); break;
        case 6:
            ResetRing(r.view.get());
            r.model.clear();
            r.modelValid = true;
            r.sane = true;
            break;
        case 7: {
            // Another process scribbles on a header or record byte.
            const uint32_t span = r.limit > kSegmentHeaderSize ? r.limit : uint32_t(kSegmentHeaderSize);
            const uint32_t at = 4 + in.U16() % (span - 4);
            r.view[at] = in.U8();
            r.modelValid = false;
            r.sane = false;
            break;
        }
        }
        CheckUntouched(r);
    }
    // Whatever the state, draining ends.
    const uint32_t bound = r.limit / kRecordHeaderSize + 2;
    for (uint32_t step = 0; ReadHead(r.view.get(), r.limit).result == RING_OK; ++step) {
        FUZZ_CHECK(step <= bound);
        DoRead(r);
    }
    return 0;
}
