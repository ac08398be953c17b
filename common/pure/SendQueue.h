// The sender's queue, one line per destination. Delivery keeps each
// destination's order exactly, and no destination can take the sender from
// the others:
// - Lines that are due are served in turn, one attempt each per round, so a
//   backlog for one destination costs another at most one attempt a round.
//   Lines being retried take turns with the others, one attempt each, so a
//   crowd of them costs a healthy line at most one attempt too.
// - A line whose destination could not take its front (full, or its lock
//   held by another process) waits: 20 ms after the first failure, doubling
//   up to kMaxBackoffMs, and back to the start once it takes a message. The
//   waiting lines sit in a heap by due time (a pairing heap linked through
//   the lines, so a retry never needs memory), and finding the next due line
//   never walks the others. Lines that wait for the budget do not wake the
//   sender when their pause ends, only the budget does, in small batches.
// - Past its first few retries a line has to draw on a budget of attempts
//   shared by all such lines, so however many destinations stay stuck, they
//   cost the sender a bounded number of attempts a second. Most of those are
//   cheap looks (Probe) that open one object instead of the whole mailbox.
// - What waits is bounded per destination (smaller for one that has never
//   taken a delivery) and across all of them; past the total, the newest
//   messages of the lines that have waited longest without a delivery are
//   refused first.
//
// No locking and no system calls: the sender guards the queue with its lock,
// supplies the time and does the delivery without the lock held.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Backoff.h"
#include "Buffer.h"
#include "Fifo.h"

namespace kq::sendq {

struct Limits {
    uint32_t messages;  // most messages waiting
    uint32_t bytes;     // most bytes waiting; a larger single message is taken when none waits
};
// What waits here for one destination beyond what its own mailbox holds
// (8 KiB by default). The bytes bound the memory a module that never reads
// can cost; the count covers a module that fires a burst of small requests
// at a busy reader (16,384 status requests are about 1 MiB).
constexpr Limits kDestinationLimits{16384, 1024u * 1024u};
// For a destination that has not taken a delivery since it was last
// remembered: a name that is only a squatted mutex, or a module that never
// read, holds little. A healthy module's first answer goes out at once, and
// from then on it has the limits above.
constexpr Limits kNewDestinationLimits{256, 64u * 1024u};
// All destinations together: room for four of the largest answers (16 MiB
// and a little), and for 64 busy modules at 1,024 answers each. Each message
// costs about 50 bytes of bookkeeping besides its own.
constexpr Limits kTotalLimits{65536, 64u * 1024u * 1024u};
// A line that has waited this long without a delivery has "taken nothing
// lately": its newest messages are the first refused past the total.
constexpr uint32_t kStaleMs = 5000;

// First retry of a destination that could not take a message; each failure
// in a row doubles the pause, up to the cap.
constexpr uint32_t kRetryMs = 20;
constexpr uint32_t kMaxBackoffMs = 2000;
// Retries in a row made without the budget: 20 + 40 + 80 + 160 ms, so a
// destination that is only briefly full or locked never waits for it.
constexpr uint32_t kFreeRetries = 4;
// The budget of the lines past their free retries: attempts a second, and
// how many may be saved up for a burst.
constexpr uint32_t kStuckAttemptsPerSecond = 100;
constexpr uint32_t kStuckAttemptsBurst = 20;
// The sender wakes for the budget once this many attempts are owed and
// allowed (or all that are owed, when fewer).
constexpr uint32_t kStuckAttemptsBatch = 10;
// Past its free retries, a full line is only looked at (is anything still
// waiting in it?) except on every this many'th retry, when it is tried in
// full: other writers may keep its records waiting while it has room.
constexpr uint32_t kFullTryEvery = 8;
// A destination whose lock was held by another process is only tried
// without waiting for this long, even after it took a message meanwhile: a
// process that lets go of its lock now and then cannot make the sender wait
// for each of its messages.
constexpr uint32_t kSuspectMs = 10000;
// Destinations with nothing queued are remembered (with their view size)
// up to this many, the least recently used forgotten first.
constexpr unsigned kIdleKept = 64;

// A finished or refused message, now the caller's to report.
struct Message {
    const char* name = nullptr;  // a finished one's is valid until Trim; a refused one's is ownedName
    kq::Buffer bytes;
    std::unique_ptr<char[]> ownedName;  // refused messages carry their own copy of the name
};

// A look that may spare a whole attempt: the destination is taken as unable
// to take the front when the look says so, and tried in full otherwise.
enum class Probe : uint8_t {
    None,
    Lock,   // its lock was held at the last attempt: is it held now?
    Event,  // it was full: are records still waiting (its event set)?
};

// What the sender delivers next: the front of one destination's line.
struct Attempt {
    void* line;  // opaque
    const char* name;
    const void* bytes;
    uint32_t length;
    uint32_t viewHint;  // the destination's segment size when last opened (0: unknown)
    bool suspect;       // its lock was held by another process not long ago: do not wait for it
    Probe probe;
};

class SendQueue {
public:
    explicit SendQueue(Limits limits = kDestinationLimits) : m_limits(limits) {}
    ~SendQueue();
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    // Per destination (one that has taken a delivery, and a new one) and in
    // total; before the first Add.
    void SetLimits(Limits limits) { m_limits = limits; }
    void SetNewLimits(Limits limits) { m_newLimits = limits; }
    void SetTotalLimits(Limits limits) { m_totalLimits = limits; }

    enum Admit { QUEUED, REFUSED, NO_MEMORY };
    // Takes bytes (moved out) on QUEUED and REFUSED; a refused message
    // waits for its report in TakeRefused, as do older messages of other
    // lines refused to make room for this one. NO_MEMORY leaves bytes with
    // the caller. now: milliseconds of a monotonic clock.
    Admit Add(const char* name, kq::Buffer&& bytes, uint64_t now);

    // The oldest refused message; false when there is none.
    bool TakeRefused(Message* out);

    // Starts the next attempt: false when no line is due, with *wakeAt the
    // earliest time one will be (0 when none waits at all). The line is in
    // flight until Finish or Retry; its front stays valid meanwhile.
    bool Begin(uint64_t now, Attempt* out, uint64_t* wakeAt);
    // The front was delivered, or failed for good: removed and handed out.
    void Finish(const Attempt& a, uint32_t viewHint, bool delivered, uint64_t now, Message* out);
    // The destination could not take it now: due again after its back-off.
    void Retry(const Attempt& a, uint32_t viewHint, uint64_t now, bool busy);

    // Forgets idle destinations beyond kIdleKept. Names handed out by Finish
    // stay valid until this is called.
    void Trim();

    bool Empty() const { return m_queued == 0 && m_refused.Empty(); }
    uint32_t Queued() const { return m_queued; }
    uint64_t QueuedBytes() const { return m_bytes; }
    unsigned Lines() const { return m_lineCount; }
    // Drops every message, queued or refused, without a report.
    void Clear();

    // For tests: the allocation of queue bookkeeping after the next `after`
    // ones fails, once; -1 lets all succeed again.
    void FailAllocationForTest(int after) { m_failAfter = after; }

private:
    struct Entry {
        Entry* prev = nullptr;
        Entry* next = nullptr;
        kq::Buffer bytes;
        uint32_t length = 0;
    };
    // Where a line is: on exactly one of these at any time.
    enum State : uint8_t { IDLE, READY, RETRY, WAITING, OWED, IN_FLIGHT };
    struct Line {
        std::unique_ptr<char[]> name;
        Line* hashNext = nullptr;
        Entry* first = nullptr;
        Entry* last = nullptr;
        uint32_t count = 0;
        uint64_t bytes = 0;
        State state = IDLE;
        // The list that the state names (ready, retry, owed or idle).
        Line* prev = nullptr;
        Line* next = nullptr;
        // Lines with messages, by how long they have waited for a delivery.
        Line* olderWaiting = nullptr;
        Line* newerWaiting = nullptr;
        uint64_t waitingSince = 0;
        uint64_t dueAt = 0;
        uint64_t suspectUntil = 0;
        // The heap of waiting lines.
        Line* child = nullptr;
        Line* sibling = nullptr;
        uint32_t failures = 0;  // attempts in a row that could not deliver
        CBackoff pause{kRetryMs, kMaxBackoffMs};  // before the next of them
        uint32_t viewHint = 0;
        bool lastBusy = false;   // the last of those found its lock held (else it was full)
        bool delivered = false;  // has taken a delivery since it was made
    };
    struct List {
        Line* first = nullptr;
        Line* last = nullptr;
        unsigned count = 0;
    };

    bool Allowed();
    Line* Find(const char* name);
    Line* NewLine(const char* name, uint64_t now);
    void Remove(Line* line);
    void GrowTable();
    static void Append(List& list, Line* line);
    static void Unlink(List& list, Line* line);
    List& ListOf(State state);
    void Move(Line* line, State to);
    static Line* Meld(Line* a, Line* b);
    static Line* MeldPairs(Line* first);
    static Line* PopDue(Line*& heap, uint64_t now);
    uint64_t BudgetAllows(uint64_t attempts, uint64_t now) const;
    void StartWaiting(Line* line, uint64_t now);
    void StopWaiting(Line* line);
    void FreeEntries(Line* line);
    bool FitsTotal(uint32_t length) const;
    bool RefuseNewestOfStalest(const Line* adding, uint64_t now, uint32_t length);
    bool Refuse(const char* name, kq::Buffer& bytes);
    void RefillBudget(uint64_t now);

    Limits m_limits;
    Limits m_newLimits = kNewDestinationLimits;
    Limits m_totalLimits = kTotalLimits;
    Line** m_table = nullptr;
    uint32_t m_tableSize = 0;
    unsigned m_lineCount = 0;
    uint32_t m_queued = 0;
    uint64_t m_bytes = 0;
    // Due: lines whose front has not failed yet, lines being retried, and
    // retries waiting for the budget.
    List m_ready, m_retry, m_owed, m_idle;
    bool m_retryTurn = false;
    Line* m_oldestWaiting = nullptr;
    Line* m_newestWaiting = nullptr;
    // The waiting lines due first: within their free retries, and past them.
    Line* m_heap = nullptr;
    Line* m_paidHeap = nullptr;
    // The stuck lines' budget, in thousandths of an attempt.
    uint64_t m_credit = uint64_t(kStuckAttemptsBurst) * 1000;
    uint64_t m_creditAt = 0;
    int m_failAfter = -1;
    CFifo<Message> m_refused;
};

}  // namespace kq::sendq
