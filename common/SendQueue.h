// The sender's queue, one line per destination. Delivery keeps each
// destination's order exactly, but a destination that cannot take a message
// now (full, or its lock held by another process) holds back only its own
// line: the next attempt goes to the line whose front was queued first among
// those that are due, lines being tried again only when no other line is
// due, so that retries use the sender's spare time. A line that grows past
// its limit refuses newer messages, so a module that never reads costs a
// bounded amount of memory.
//
// No locking and no system calls: the sender guards the queue with its lock,
// supplies the time and does the delivery without the lock held.
#pragma once
#include <cstdint>

#include "Fifo.h"

namespace kqsend {

struct Limits {
    uint32_t messages;  // most messages waiting for one destination
    uint32_t bytes;     // most bytes waiting for one; a larger single message is taken when none waits
};
// What waits here for one destination beyond what its own mailbox holds
// (8 KiB by default). The bytes bound the memory a module that never reads
// can cost; the count covers a module that fires a burst of small requests
// at a busy reader (16,384 status requests are about 1 MiB).
constexpr Limits kDestinationLimits{16384, 1024u * 1024u};
// A destination that could not take a message is tried again after this.
constexpr uint32_t kRetryMs = 20;
// A destination whose lock was held by another process is only tried
// without waiting for this long, even after it took a message meanwhile: a
// process that lets go of its lock now and then cannot make the sender wait
// for each of its messages.
constexpr uint32_t kSuspectMs = 10000;
// Destinations with nothing queued are remembered (with their view size)
// up to this many, the least recently used forgotten first.
constexpr unsigned kIdleKept = 64;

// A finished or refused message, now the caller's: report it, then free
// bytes (and name, when it is owned).
struct Message {
    const char* name;  // valid until the next call on the queue; see Refused()
    void* bytes;
    uint32_t length;
    char* ownedName;  // refused messages carry their own copy of the name
};

// What the sender delivers next: the front of one destination's line.
struct Attempt {
    void* line;  // opaque
    const char* name;
    const void* bytes;
    uint32_t length;
    uint32_t viewHint;  // the destination's segment size when last opened (0: unknown)
    bool suspect;       // its lock was held by another process not long ago: do not wait for it
};

class SendQueue {
public:
    explicit SendQueue(Limits limits = kDestinationLimits) : m_limits(limits) {}
    ~SendQueue();
    SendQueue(const SendQueue&) = delete;
    SendQueue& operator=(const SendQueue&) = delete;

    void SetLimits(Limits limits) { m_limits = limits; }

    enum Admit { QUEUED, REFUSED, NO_MEMORY };
    // Takes bytes (a malloc block) on QUEUED and REFUSED; a refused message
    // waits for its report in TakeRefused. NO_MEMORY leaves bytes with the caller.
    Admit Add(const char* name, void* bytes, uint32_t length);

    // The oldest refused message; false when there is none.
    bool TakeRefused(Message* out);

    // Starts the next attempt: false when no line is due, with *wakeAt the
    // earliest time one will be (0 when none waits at all). The line is in
    // flight until Finish or Retry; its front stays valid meanwhile.
    bool Begin(uint64_t now, Attempt* out, uint64_t* wakeAt);
    // The front was delivered or failed for good: removed and handed out.
    void Finish(const Attempt& a, uint32_t viewHint, Message* out);
    // The destination could not take it now: due again kRetryMs after now.
    void Retry(const Attempt& a, uint32_t viewHint, uint64_t now, bool busy);

    // Forgets idle destinations beyond kIdleKept. Names handed out by Finish
    // stay valid until this is called.
    void Trim();

    bool Empty() const { return m_queued == 0 && m_refused.Empty(); }
    uint32_t Queued() const { return m_queued; }
    unsigned Lines() const { return m_lineCount; }
    // Frees every message, queued or refused, without a report.
    void Clear();

private:
    struct Entry {
        uint64_t seq;
        void* bytes;
        uint32_t length;
    };
    struct Line {
        char* name;
        CFifo<Entry> entries;
        uint64_t bytes = 0;
        uint64_t dueAt = 0;
        uint64_t lastUsed = 0;
        uint64_t suspectUntil = 0;
        uint32_t viewHint = 0;
        bool inFlight = false;
        bool retrying = false;  // its front could not be taken at the last attempt
        Line* prev = nullptr;
        Line* next = nullptr;
    };
    Line* Find(const char* name);
    Line* NewLine(const char* name);
    void Remove(Line* line);

    Limits m_limits;
    Line* m_first = nullptr;
    unsigned m_lineCount = 0;
    uint32_t m_queued = 0;
    uint64_t m_seq = 0;
    uint64_t m_use = 0;
    CFifo<Message> m_refused;
};

}  // namespace kqsend
