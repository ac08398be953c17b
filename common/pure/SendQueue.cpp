#include "SendQueue.h"

#include "KqAssert.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

namespace kq::sendq {

namespace {
constexpr uint32_t kFirstTableSize = 64;

uint32_t HashOf(const char* name) {
    uint32_t h = 2166136261u;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) h = (h ^ *p) * 16777619u;
    return h;
}

// A copy of a name; null when there is no memory.
std::unique_ptr<char[]> CopyOf(const char* name) {
    const size_t n = std::strlen(name);
    std::unique_ptr<char[]> copy(new (std::nothrow) char[n + 1]);
    if (copy) std::memcpy(copy.get(), name, n + 1);
    return copy;
}

bool WaitedAtLeast(uint64_t since, uint64_t now, uint64_t ms) { return now >= since && now - since >= ms; }
}  // namespace

SendQueue::~SendQueue() {
    Clear();
    delete[] m_table;
}

bool SendQueue::Allowed() {
    if (m_failAfter < 0) return true;
    if (m_failAfter-- > 0) return true;
    return false;
}

SendQueue::Line* SendQueue::Find(const char* name) {
    if (!m_tableSize) return nullptr;
    for (Line* l = m_table[HashOf(name) & (m_tableSize - 1)]; l; l = l->hashNext)
        if (std::strcmp(l->name.get(), name) == 0) return l;
    return nullptr;
}

// A table that cannot grow stays as it is: slower to search, never wrong.
void SendQueue::GrowTable() {
    uint32_t size = m_tableSize ? m_tableSize * 2 : kFirstTableSize;
    if (size < m_tableSize || !Allowed()) return;
    Line** table = new (std::nothrow) Line*[size]();
    if (!table) return;
    for (uint32_t i = 0; i < m_tableSize; ++i) {
        while (Line* l = m_table[i]) {
            m_table[i] = l->hashNext;
            Line*& bucket = table[HashOf(l->name.get()) & (size - 1)];
            l->hashNext = bucket;
            bucket = l;
        }
    }
    delete[] m_table;
    m_table = table;
    m_tableSize = size;
}

SendQueue::Line* SendQueue::NewLine(const char* name, uint64_t now) {
    if (m_lineCount >= m_tableSize) GrowTable();
    if (!m_tableSize) return nullptr;
    std::unique_ptr<char[]> copy = Allowed() ? CopyOf(name) : nullptr;
    if (!copy) return nullptr;
    Line* l = Allowed() ? new (std::nothrow) Line : nullptr;
    if (!l) return nullptr;
    l->name = std::move(copy);
    l->waitingSince = now;
    Line*& bucket = m_table[HashOf(name) & (m_tableSize - 1)];
    l->hashNext = bucket;
    bucket = l;
    ++m_lineCount;
    Append(m_idle, l);
    return l;
}

void SendQueue::FreeEntries(Line* l) {
    while (Entry* e = l->first) {
        l->first = e->next;
        KQ_ASSERT(m_queued > 0 && m_bytes >= e->length);
        --m_queued;
        m_bytes -= e->length;
        delete e;
    }
    l->last = nullptr;
    l->count = 0;
    l->bytes = 0;
}

// Only an idle line is removed: no list, heap or attempt refers to it.
void SendQueue::Remove(Line* l) {
    KQ_ASSERT(l->state == IDLE && l->count == 0);
    Unlink(m_idle, l);
    StopWaiting(l);
    Line** at = &m_table[HashOf(l->name.get()) & (m_tableSize - 1)];
    while (*at != l) at = &(*at)->hashNext;
    *at = l->hashNext;
    --m_lineCount;
    delete l;
}

void SendQueue::Append(List& list, Line* l) {
    l->next = nullptr;
    l->prev = list.last;
    if (list.last)
        list.last->next = l;
    else
        list.first = l;
    list.last = l;
    ++list.count;
}

void SendQueue::Unlink(List& list, Line* l) {
    if (l->prev)
        l->prev->next = l->next;
    else
        list.first = l->next;
    if (l->next)
        l->next->prev = l->prev;
    else
        list.last = l->prev;
    l->prev = l->next = nullptr;
    KQ_ASSERT(list.count > 0);
    --list.count;
}

SendQueue::List& SendQueue::ListOf(State state) {
    if (state == READY) return m_ready;
    if (state == RETRY) return m_retry;
    if (state == OWED) return m_owed;
    return m_idle;
}

// Between the states kept in lists, and into or out of flight; the heap
// is entered by Retry and left by Begin only.
void SendQueue::Move(Line* l, State to) {
    KQ_ASSERT(l->state != WAITING && to != WAITING);
    if (l->state != IN_FLIGHT) Unlink(ListOf(l->state), l);
    l->state = to;
    if (to != IN_FLIGHT) Append(ListOf(to), l);
}

SendQueue::Line* SendQueue::Meld(Line* a, Line* b) {
    if (!a) return b;
    if (!b) return a;
    if (b->dueAt < a->dueAt) {
        Line* t = a;
        a = b;
        b = t;
    }
    b->sibling = a->child;
    a->child = b;
    return a;
}

// The two passes of a pairing heap's removal, without recursion: pairs
// left to right, then the pairs melded right to left.
SendQueue::Line* SendQueue::MeldPairs(Line* first) {
    Line* pairs = nullptr;
    while (first) {
        Line* a = first;
        Line* b = a->sibling;
        if (!b) {
            a->sibling = pairs;
            pairs = a;
            break;
        }
        first = b->sibling;
        a->sibling = b->sibling = nullptr;
        Line* m = Meld(a, b);
        m->sibling = pairs;
        pairs = m;
    }
    Line* root = nullptr;
    while (pairs) {
        Line* next = pairs->sibling;
        pairs->sibling = nullptr;
        root = Meld(root, pairs);
        pairs = next;
    }
    return root;
}

void SendQueue::StartWaiting(Line* l, uint64_t now) {
    l->waitingSince = now;
    l->newerWaiting = nullptr;
    l->olderWaiting = m_newestWaiting;
    if (m_newestWaiting)
        m_newestWaiting->newerWaiting = l;
    else
        m_oldestWaiting = l;
    m_newestWaiting = l;
}

void SendQueue::StopWaiting(Line* l) {
    if (!l->olderWaiting && m_oldestWaiting != l) return;  // not waiting
    if (l->olderWaiting)
        l->olderWaiting->newerWaiting = l->newerWaiting;
    else
        m_oldestWaiting = l->newerWaiting;
    if (l->newerWaiting)
        l->newerWaiting->olderWaiting = l->olderWaiting;
    else
        m_newestWaiting = l->olderWaiting;
    l->olderWaiting = l->newerWaiting = nullptr;
}

bool SendQueue::FitsTotal(uint32_t length) const {
    return m_queued < m_totalLimits.messages && (m_queued == 0 || m_bytes + length <= m_totalLimits.bytes);
}

// Takes bytes only when it succeeds.
bool SendQueue::Refuse(const char* name, kq::Buffer& bytes) {
    Message m;
    m.ownedName = Allowed() ? CopyOf(name) : nullptr;
    if (!m.ownedName || !Allowed()) return false;
    m.name = m.ownedName.get();
    m.bytes = std::move(bytes);
    if (m_refused.Push(std::move(m))) return true;
    bytes = std::move(m.bytes);
    return false;
}

// Makes room for `length` more bytes and one more message by refusing the
// newest messages of the lines that have waited longest, at least kStaleMs,
// without a delivery. False when the room cannot be made that way.
bool SendQueue::RefuseNewestOfStalest(const Line* adding, uint64_t now, uint32_t length) {
    while (!FitsTotal(length)) {
        // The line in flight keeps its front; the one behind it in age may
        // have more to give.
        Line* v = m_oldestWaiting;
        for (int skip = 0; v && skip < 4 && v->count <= (v->state == IN_FLIGHT ? 1u : 0u); ++skip)
            v = v->newerWaiting;
        if (!v || v == adding || v->count <= (v->state == IN_FLIGHT ? 1u : 0u) ||
            !WaitedAtLeast(v->waitingSince, now, kStaleMs))
            return false;
        Entry* e = v->last;
        const uint32_t length = e->length;
        if (!Refuse(v->name.get(), e->bytes)) return false;
        v->last = e->prev;
        if (v->last)
            v->last->next = nullptr;
        else
            v->first = nullptr;
        --v->count;
        v->bytes -= length;
        --m_queued;
        m_bytes -= length;
        delete e;
        // An emptied line leaves its list or the heap lazily, in Begin.
        if (v->count == 0) StopWaiting(v);
    }
    return true;
}

SendQueue::Admit SendQueue::Add(const char* name, kq::Buffer&& bytes, uint64_t now) {
    // Messages are envelopes, whose sizes fit 32 bits.
    const uint32_t length = static_cast<uint32_t>(bytes.Size());
    Line* l = Find(name);
    bool made = false;
    if (!l) {
        l = NewLine(name, now);
        if (!l) return NO_MEMORY;
        made = true;
    }
    const Limits& cap = l->delivered ? m_limits : m_newLimits;
    bool over = l->count >= cap.messages || (l->count > 0 && l->bytes + length > cap.bytes);
    if (!over && !FitsTotal(length)) {
        // A line that has itself taken nothing lately gives up its own newest.
        over = (l->count > 0 && WaitedAtLeast(l->waitingSince, now, kStaleMs)) ||
               !RefuseNewestOfStalest(l, now, length);
    }
    if (over) {
        if (Refuse(l->name.get(), bytes)) return REFUSED;
        // Only a line made by this call is dropped: another may have its
        // name out with the sender, which reports it without the lock.
        if (made) Remove(l);
        return NO_MEMORY;
    }
    Entry* e = Allowed() ? new (std::nothrow) Entry : nullptr;
    if (!e) {
        if (made) Remove(l);
        return NO_MEMORY;
    }
    e->prev = l->last;
    e->bytes = std::move(bytes);
    e->length = length;
    if (l->last)
        l->last->next = e;
    else
        l->first = e;
    l->last = e;
    ++l->count;
    l->bytes += length;
    ++m_queued;
    m_bytes += length;
    if (l->count == 1) StartWaiting(l, now);
    if (l->state == IDLE) Move(l, READY);
    return QUEUED;
}

bool SendQueue::TakeRefused(Message* out) {
    Message* m = m_refused.Front();
    if (!m) return false;
    *out = std::move(*m);
    m_refused.PopFront();
    return true;
}

void SendQueue::RefillBudget(uint64_t now) {
    const uint64_t full = uint64_t(kStuckAttemptsBurst) * 1000;
    if (now > m_creditAt) {
        uint64_t gained = (now - m_creditAt) * kStuckAttemptsPerSecond;
        m_credit = gained >= full || m_credit + gained >= full ? full : m_credit + gained;
    }
    m_creditAt = now;
}

SendQueue::Line* SendQueue::PopDue(Line*& heap, uint64_t now) {
    Line* l = heap;
    if (!l || l->dueAt > now) return nullptr;
    heap = MeldPairs(l->child);
    l->child = l->sibling = nullptr;
    l->state = IN_FLIGHT;  // off the heap, in no list yet
    return l;
}

// When the budget will hold this many attempts.
uint64_t SendQueue::BudgetAllows(uint64_t attempts, uint64_t now) const {
    uint64_t need = attempts * 1000;
    if (m_credit >= need) return now;
    return now + (need - m_credit + kStuckAttemptsPerSecond - 1) / kStuckAttemptsPerSecond;
}

bool SendQueue::Begin(uint64_t now, Attempt* out, uint64_t* wakeAt) {
    while (Line* l = PopDue(m_heap, now)) Move(l, l->count ? RETRY : IDLE);
    while (Line* l = PopDue(m_paidHeap, now)) Move(l, l->count ? OWED : IDLE);
    RefillBudget(now);
    while (Line* l = m_owed.first) {
        if (l->count && m_credit < 1000) break;
        if (l->count) m_credit -= 1000;
        Move(l, l->count ? RETRY : IDLE);
    }
    // Lines emptied by refusals leave here.
    for (List* list : {&m_ready, &m_retry})
        while (list->first && list->first->count == 0) Move(list->first, IDLE);
    List* from = m_ready.first && m_retry.first ? ((m_retryTurn = !m_retryTurn) ? &m_retry : &m_ready)
                 : m_ready.first                ? &m_ready
                                                : &m_retry;
    if (Line* l = from->first) {
        Move(l, IN_FLIGHT);
        Entry* e = l->first;
        Probe probe = Probe::None;
        if (l->failures && l->lastBusy && now < l->suspectUntil)
            probe = Probe::Lock;
        else if (l->failures > kFreeRetries && !l->lastBusy && l->failures % kFullTryEvery != 0)
            probe = Probe::Event;
        *out = Attempt{l, l->name.get(), e->bytes.Data(), e->length, l->viewHint, now < l->suspectUntil, probe};
        return true;
    }
    // Past their free retries, lines are let through by the budget: while
    // some are owed attempts, only the budget's batch wakes the sender.
    uint64_t wake = m_heap ? m_heap->dueAt : 0;
    uint64_t paid = 0;
    if (m_owed.first) {
        paid = BudgetAllows(m_owed.count < kStuckAttemptsBatch ? m_owed.count : kStuckAttemptsBatch, now);
    } else if (m_paidHeap) {
        paid = BudgetAllows(1, now);
        if (paid < m_paidHeap->dueAt) paid = m_paidHeap->dueAt;
    }
    if (paid && (!wake || paid < wake)) wake = paid;
    *wakeAt = wake;
    return false;
}

void SendQueue::Finish(const Attempt& a, uint32_t viewHint, bool delivered, uint64_t now, Message* out) {
    Line* l = static_cast<Line*>(a.line);
    Entry* e = l->first;
    // Only the attempt Begin handed out finishes, and its entry is still first.
    KQ_ASSERT(l->state == IN_FLIGHT && e && l->bytes >= e->length && m_queued > 0 && m_bytes >= e->length);
    out->name = l->name.get();
    out->bytes = std::move(e->bytes);
    out->ownedName.reset();
    l->first = e->next;
    if (l->first)
        l->first->prev = nullptr;
    else
        l->last = nullptr;
    --l->count;
    l->bytes -= e->length;
    --m_queued;
    m_bytes -= e->length;
    delete e;
    l->failures = 0;
    l->pause.Reset();
    l->viewHint = viewHint;
    if (delivered) l->delivered = true;
    StopWaiting(l);
    if (l->count) {
        StartWaiting(l, now);
        Move(l, READY);
    } else {
        Move(l, IDLE);
    }
}

void SendQueue::Retry(const Attempt& a, uint32_t viewHint, uint64_t now, bool busy) {
    Line* l = static_cast<Line*>(a.line);
    KQ_ASSERT(l->state == IN_FLIGHT && l->count > 0);
    if (l->failures < UINT32_MAX) ++l->failures;
    if (busy) l->suspectUntil = now + kSuspectMs;
    l->lastBusy = busy;
    l->dueAt = now + l->pause.Next();
    l->viewHint = viewHint;
    l->state = WAITING;
    if (l->failures > kFreeRetries)
        m_paidHeap = Meld(m_paidHeap, l);
    else
        m_heap = Meld(m_heap, l);
}

void SendQueue::Trim() {
    while (m_idle.count > kIdleKept) Remove(m_idle.first);
}

void SendQueue::Clear() {
    for (uint32_t i = 0; i < m_tableSize; ++i) {
        while (Line* l = m_table[i]) {
            m_table[i] = l->hashNext;
            FreeEntries(l);
            delete l;
        }
    }
    m_lineCount = 0;
    m_ready = m_retry = m_owed = m_idle = List();
    m_oldestWaiting = m_newestWaiting = nullptr;
    m_heap = m_paidHeap = nullptr;
    m_refused.Clear();
    KQ_ASSERT(m_queued == 0 && m_bytes == 0);
}

}  // namespace kq::sendq
