/*
 * Keeps outgoing messages in a linked list of lines, one per destination name, and picks the front
 * to deliver next. A Begin that gives true marks its line in flight, and that line is not chosen
 * again until Finish or Retry is called. Refused messages bypass the lines and wait in a list of
 * their own. m_seq orders messages by age across lines, while m_use orders lines by last use for
 * Trim.
 */
#include "SendQueue.h"

#include "KqAssert.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kqsend {

namespace {
char* CopyName(const char* name) {
    size_t n = std::strlen(name);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy) std::memcpy(copy, name, n + 1);
    return copy;
}
}  // namespace

SendQueue::~SendQueue() { Clear(); }

SendQueue::Line* SendQueue::Find(const char* name) {
    for (Line* l = m_first; l; l = l->next)
        if (std::strcmp(l->name, name) == 0) return l;
    return nullptr;
}

SendQueue::Line* SendQueue::NewLine(const char* name) {
    char* copy = CopyName(name);
    if (!copy) return nullptr;
    Line* l = new (std::nothrow) Line;
    if (!l) {
        std::free(copy);
        return nullptr;
    }
    l->name = copy;
    l->next = m_first;
    if (m_first) m_first->prev = l;
    m_first = l;
    ++m_lineCount;
    return l;
}

// m_queued is left alone: Clear zeroes it afterwards, and the other callers pass lines with no
// entries.
void SendQueue::Remove(Line* l) {
    while (Entry* e = l->entries.Front()) {
        std::free(e->bytes);
        l->entries.PopFront();
    }
    if (l->prev) l->prev->next = l->next;
    if (l->next) l->next->prev = l->prev;
    if (m_first == l) m_first = l->next;
    --m_lineCount;
    std::free(l->name);
    delete l;
}

SendQueue::Admit SendQueue::Add(const char* name, void* bytes, uint32_t length) {
    Line* l = Find(name);
    if (l) {
        unsigned count = l->entries.Count();
        // An entry in flight still counts, since Finish is what pops it. With a limit of 1 MiB, a
        // 2 MiB message enters an empty line, and then even one more byte is refused until it is
        // gone.
        bool over = count >= m_limits.messages || (count > 0 && l->bytes + length > m_limits.bytes);
        if (over) {
            char* copy = CopyName(name);
            // The line may be removed before the report is made, so the message carries its own
            // name.
            if (!copy || !m_refused.Push(Message{copy, bytes, length, copy})) {
                std::free(copy);
                return NO_MEMORY;
            }
            return REFUSED;
        }
    } else {
        l = NewLine(name);
        if (!l) return NO_MEMORY;
    }
    if (!l->entries.Push(Entry{++m_seq, bytes, length})) {
        // Undoes a line made just above; an idle one with a known view size stays.
        if (l->entries.Empty() && !l->inFlight && l->viewHint == 0) Remove(l);
        return NO_MEMORY;
    }
    l->bytes += length;
    l->lastUsed = ++m_use;
    ++m_queued;
    return QUEUED;
}

bool SendQueue::TakeRefused(Message* out) {
    Message* m = m_refused.Front();
    if (!m) return false;
    *out = *m;
    m_refused.PopFront();
    return true;
}

bool SendQueue::Begin(uint64_t now, Attempt* out, uint64_t* wakeAt) {
    // Fresh lines first, each kind by the age of its front.
    Line* best = nullptr;
    uint64_t soonest = 0;
    for (Line* l = m_first; l; l = l->next) {
        Entry* e = l->entries.Front();
        if (!e || l->inFlight) continue;
        // A Retry at 1000 sets dueAt to 1020: at 1010 the line is passed over and 1020 is a
        // candidate wake time, at 1020 it competes again.
        if (l->dueAt > now) {
            if (!soonest || l->dueAt < soonest) soonest = l->dueAt;
            continue;
        }
        // A fresh line whose front has seq 9 beats a retrying one with seq 3; between two fresh
        // lines, 3 beats 9.
        if (!best || (best->retrying && !l->retrying) ||
            (best->retrying == l->retrying && e->seq < best->entries.Front()->seq))
            best = l;
    }
    *wakeAt = soonest;
    if (!best) return false;
    Entry* e = best->entries.Front();
    best->inFlight = true;
    *out = Attempt{best, best->name, e->bytes, e->length, best->viewHint, now < best->suspectUntil};
    return true;
}

void SendQueue::Finish(const Attempt& a, uint32_t viewHint, Message* out) {
    Line* l = static_cast<Line*>(a.line);
    Entry* e = l->entries.Front();
    // Only the attempt Next handed out finishes, and its entry is still first.
    KQ_ASSERT(l->inFlight && e && l->bytes >= e->length && m_queued > 0);
    *out = Message{l->name, e->bytes, e->length, nullptr};
    l->bytes -= e->length;
    l->entries.PopFront();
    --m_queued;
    l->inFlight = false;
    l->retrying = false;
    l->dueAt = 0;
    l->viewHint = viewHint;
    l->lastUsed = ++m_use;
}

void SendQueue::Retry(const Attempt& a, uint32_t viewHint, uint64_t now, bool busy) {
    Line* l = static_cast<Line*>(a.line);
    KQ_ASSERT(l->inFlight && !l->entries.Empty());
    l->inFlight = false;
    l->retrying = true;
    if (busy) l->suspectUntil = now + kSuspectMs;
    l->dueAt = now + kRetryMs;
    l->viewHint = viewHint;
}

void SendQueue::Trim() {
    for (;;) {
        unsigned idle = 0;
        Line* oldest = nullptr;
        for (Line* l = m_first; l; l = l->next) {
            if (!l->entries.Empty() || l->inFlight) continue;
            ++idle;
            if (!oldest || l->lastUsed < oldest->lastUsed) oldest = l;
        }
        // Each pass removes one line, so 66 idle lines take two removals and a third pass that
        // stops at 64.
        if (idle <= kIdleKept || !oldest) return;
        Remove(oldest);
    }
}

void SendQueue::Clear() {
    while (m_first) Remove(m_first);
    // Refused messages sit outside the lines, so their bytes and names are freed here.
    Message m;
    while (TakeRefused(&m)) {
        std::free(m.bytes);
        std::free(m.ownedName);
    }
    m_queued = 0;
}

}  // namespace kqsend
