/*
 * Keeps a linked queue of records in a byte view shared between processes. Writing is split into
 * PlaceRecord, which only reads and decides, and CommitRecord, which stores; reading is split
 * likewise into ReadHead and TakeHead, so a payload can be copied out before its space is given
 * up. Head and tail are offsets, both 0 when the ring is empty, and records stay contiguous,
 * wrapping to the front instead of being divided. No function here takes a lock, so callers must
 * keep others out for a whole pair of calls.
 */
#include "MailboxRing.h"

#include "KqAssert.h"

#include <cstring>

namespace kq::ring {

using ekq::GetU32;
using ekq::PutU32;
using ekq::kHeadOffsetField;
using ekq::kRecordLengthField;
using ekq::kRecordNextField;
using ekq::kSegmentSizeField;
using ekq::kTailOffsetField;

uint32_t UsableSegmentSize(uint32_t headerSegmentSize, size_t viewSize) {
    if (headerSegmentSize < kMailboxOverhead) return 0;
    if (size_t(headerSegmentSize) > viewSize) return 0;
    return headerSegmentSize;
}

void InitRing(unsigned char* view, uint32_t segmentSize) {
    PutU32(view + kSegmentSizeField, segmentSize);
    PutU32(view + kHeadOffsetField, 0);
    PutU32(view + kTailOffsetField, 0);
}

void ResetRing(unsigned char* view) {
    PutU32(view + kTailOffsetField, 0);
    PutU32(view + kHeadOffsetField, 0);
}

namespace {
// A record header at off lies inside limit; its end (off + 8 + length) too.
bool RecordInside(const unsigned char* view, uint32_t limit, uint32_t off, uint32_t* end) {
    // The header must fit before its length field is read. With limit 100, offset 92 is the last
    // one accepted, and only for an empty payload.
    if (off < kSegmentHeaderSize || !FitsWithin(off, kRecordHeaderSize, limit)) return false;
    uint32_t length = GetU32(view + off + kRecordLengthField);
    if (!FitsWithin(off + kRecordHeaderSize, length, limit)) return false;
    *end = off + kRecordHeaderSize + length;
    return true;
}

// Checks of ReadHead for the record at cur given the tail; *next gets its link.
RingResult CheckRecord(const unsigned char* view, uint32_t limit, uint32_t cur, uint32_t tail, uint32_t* length,
                uint32_t* next) {
    uint32_t end = 0;
    if (!RecordInside(view, limit, cur, &end)) return RING_DAMAGED;
    uint32_t link = GetU32(view + cur + kRecordNextField);
    // The tail ends the chain, so its link must be 0; a 0 link anywhere else falls through to the
    // last branch as damage.
    if (cur == tail) {
        if (link != 0) return RING_DAMAGED;
    } else if (link == end) {
        // Unwrapped part: the next record must not lie past the tail, and a
        // writer puts one behind this only where its header fits.
        if (cur < tail && end > tail) return RING_DAMAGED;
        if (!FitsWithin(end, kRecordHeaderSize, limit)) return RING_DAMAGED;
    } else if (link == kSegmentHeaderSize) {
        // Only the part before the wrap can wrap.
        if (cur < tail) return RING_DAMAGED;
    } else {
        return RING_DAMAGED;
    }
    *length = end - cur - kRecordHeaderSize;
    *next = link;
    return RING_OK;
}

bool HeaderPairSane(uint32_t head, uint32_t tail, uint32_t limit) {
    // Offset 0 lies inside the segment header, so it can stand for "no record"; one zero without
    // the other means a half-finished update or damage.
    if ((head == 0) != (tail == 0)) return false;
    if (head == 0) return true;
    return head >= kSegmentHeaderSize && tail >= kSegmentHeaderSize && FitsWithin(head, kRecordHeaderSize, limit) &&
           FitsWithin(tail, kRecordHeaderSize, limit);
}
}  // namespace

Placement PlaceRecord(const unsigned char* view, uint32_t limit, uint32_t length) {
    Placement p{RING_OK, 0, 0};
    // The first test keeps the subtraction from wrapping. A limit of 100 allows payloads up to 80
    // bytes.
    if (limit < kMailboxOverhead || length > limit - kMailboxOverhead) {
        p.result = RING_TOO_LONG;
        return p;
    }
    const uint32_t head = GetU32(view + kHeadOffsetField);
    const uint32_t tail = GetU32(view + kTailOffsetField);
    if (!HeaderPairSane(head, tail, limit)) {
        p.result = RING_DAMAGED;
        return p;
    }
    if (tail == 0) {
        p.offset = kSegmentHeaderSize;
        return p;
    }
    uint32_t end = 0;
    if (!RecordInside(view, limit, tail, &end)) {
        p.result = RING_DAMAGED;
        return p;
    }
    const uint32_t need = kRecordHeaderSize + length;  // length <= limit - 20: no wrap
    if (tail >= head) {
        // Space behind the tail is preferred, then the gap before the head. With limit 100, head
        // 52 and the tail record ending at 88, a payload of 8 needs 16 bytes: 104 is too far, but
        // 12 + 16 = 28 fits before 52, so it goes to 12. Ending exactly at the head is allowed,
        // since a full ring has nonzero offsets and cannot look empty.
        if (FitsWithin(end, need, limit))
            p.offset = end;
        else if (FitsWithin(kSegmentHeaderSize, need, head))
            p.offset = kSegmentHeaderSize;
        else
            p.result = RING_FULL;
    } else {
        // Wrapped: the newest record must end at or before the oldest one.
        if (end > head)
            p.result = RING_DAMAGED;
        else if (FitsWithin(end, need, head))
            p.offset = end;
        else
            p.result = RING_FULL;
    }
    // Set for RING_FULL too, where offset is still 0; only a RING_OK placement may be committed.
    p.linkFrom = tail;
    return p;
}

void CommitRecord(unsigned char* view, const Placement& at, const void* payload, uint32_t length) {
    // Only a placement PlaceRecord accepted is committed.
    KQ_ASSERT(at.result == RING_OK && at.offset >= kSegmentHeaderSize);
    unsigned char* rec = view + at.offset;
    // The record is completed before anything points to it, so a writer that ends during these
    // stores leaves the old chain intact. Ending between the later stores leaves a linked tail or
    // a lone zero offset, which RingConsistent rejects.
    if (length) memcpy(rec + kRecordHeaderSize, payload, length);
    PutU32(rec + kRecordLengthField, length);
    PutU32(rec + kRecordNextField, 0);
    if (at.linkFrom) PutU32(view + at.linkFrom + kRecordNextField, at.offset);
    PutU32(view + kTailOffsetField, at.offset);
    // Only the first record of an empty ring becomes the head; later ones are reached through the
    // links.
    if (!at.linkFrom) PutU32(view + kHeadOffsetField, at.offset);
}

RingResult WriteRecord(unsigned char* view, uint32_t limit, const void* payload, uint32_t length) {
    Placement p = PlaceRecord(view, limit, length);
    if (p.result == RING_OK) CommitRecord(view, p, payload, length);
    return p.result;
}

HeadRecord ReadHead(const unsigned char* view, uint32_t limit) {
    HeadRecord h{RING_OK, 0, 0, 0};
    const uint32_t head = GetU32(view + kHeadOffsetField);
    const uint32_t tail = GetU32(view + kTailOffsetField);
    if (!HeaderPairSane(head, tail, limit)) {
        h.result = RING_DAMAGED;
        return h;
    }
    if (head == 0) {
        h.result = RING_EMPTY;
        return h;
    }
    h.offset = head;
    h.result = CheckRecord(view, limit, head, tail, &h.length, &h.next);
    return h;
}

void TakeHead(unsigned char* view, const HeadRecord& h) {
    // Taking the last record must clear both offsets, or the tail would still name a record
    // already taken. The record's bytes are left in place.
    if (h.next == 0) {
        PutU32(view + kTailOffsetField, 0);
        PutU32(view + kHeadOffsetField, 0);
    } else {
        PutU32(view + kHeadOffsetField, h.next);
    }
}

bool RingConsistent(const unsigned char* view, uint32_t limit) {
    const uint32_t head = GetU32(view + kHeadOffsetField);
    const uint32_t tail = GetU32(view + kTailOffsetField);
    if (!HeaderPairSane(head, tail, limit)) return false;
    if (head == 0) return true;
    // Every step moves forward or wraps once, so no chain is longer than
    // this; the bound only guards against a view changing under the walk.
    uint32_t steps = (limit / kRecordHeaderSize) + 2;
    // Each record takes at least 8 bytes, so a limit of 100 allows 100 / 8 + 2 = 14 steps.
    uint32_t cur = head;
    while (steps--) {
        uint32_t length = 0, next = 0;
        if (CheckRecord(view, limit, cur, tail, &length, &next) != RING_OK) return false;
        if (next == 0) return true;
        cur = next;
    }
    // The steps ran out before a record with link 0 was found, so the chain counts as
    // inconsistent.
    return false;
}

}  // namespace kq::ring
