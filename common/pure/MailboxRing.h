// Record placement in a mailbox segment, on a plain byte view.
//
// Segment: 12-byte header (segmentSize, headOffset, tailOffset), then records
// of (length, nextOffset, payload), all numbers 32-bit little-endian. Any
// process that can open the mailbox can write into it, so nothing here
// trusts the view: every header field is read once per operation, every
// offset + length is checked against `limit` (the segment size this process
// trusts, never more than its mapped view), and a ring that cannot be
// followed is reported as damaged instead of being walked.
#pragma once
#include "eKQModule.h"

#include <cstddef>
#include <cstdint>

namespace kq::ring {

// The layout is the module protocol's; these are its names here.
using ekq::kMailboxOverhead;
using ekq::kRecordHeaderSize;
using ekq::kSegmentHeaderSize;

// The ring's results; the mailbox turns them into its own (Mailbox.h).
enum RingResult : int {
    RING_OK = 0,
    RING_TOO_LONG = -1,  // can never fit this segment
    RING_FULL = -2,      // no contiguous room now
    RING_EMPTY = -3,
    RING_DAMAGED = -8,   // header or links point where no record can be
};

// a + b <= limit without wrapping.
inline bool FitsWithin(uint32_t a, uint32_t b, uint32_t limit) { return a <= limit && b <= limit - a; }

// The segment size a process may use: the header's claim when it lies
// between 20 and the mapped view, else 0 (unusable).
uint32_t UsableSegmentSize(uint32_t headerSegmentSize, size_t viewSize);

// Empty ring: header written from scratch.
void InitRing(unsigned char* view, uint32_t segmentSize);
// Drops every record (head and tail 0); segmentSize is left alone.
void ResetRing(unsigned char* view);

struct Placement {
    RingResult result;   // RING_OK, RING_TOO_LONG, RING_FULL or RING_DAMAGED
    uint32_t offset;     // where the new record goes (RING_OK)
    uint32_t linkFrom;   // record whose nextOffset becomes offset; 0 when the ring was empty
};
// Where a record of `length` payload bytes goes, from one reading of head and tail.
Placement PlaceRecord(const unsigned char* view, uint32_t limit, uint32_t length);
// Writes the record at a placement from PlaceRecord and links it in.
void CommitRecord(unsigned char* view, const Placement& at, const void* payload, uint32_t length);
// PlaceRecord + CommitRecord.
RingResult WriteRecord(unsigned char* view, uint32_t limit, const void* payload, uint32_t length);

struct HeadRecord {
    RingResult result;  // RING_OK, RING_EMPTY or RING_DAMAGED
    uint32_t offset;   // of the head record
    uint32_t length;   // payload bytes, at offset + 8
    uint32_t next;     // the new headOffset after taking it; 0 empties the ring
};
// The oldest record, checked so that taking it keeps the ring followable:
// it lies inside limit, and its nextOffset is 0 exactly at the tail and
// otherwise either the byte behind it or the wrap to 12 -- the only two
// places a writer puts the next record -- moving towards the tail. Taking
// heads one by one therefore reaches the tail; a cycle is reported as damage.
HeadRecord ReadHead(const unsigned char* view, uint32_t limit);
// Removes the head record described by h (RING_OK).
void TakeHead(unsigned char* view, const HeadRecord& h);

// Walks the whole chain (bounded) and tells whether every record from head
// to tail passes the checks of ReadHead and the header pair is consistent.
// Used after a mutex was abandoned mid-operation.
bool RingConsistent(const unsigned char* view, uint32_t limit);

}  // namespace kq::ring
