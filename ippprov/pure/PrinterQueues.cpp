/*
 * Schedules work per printer, in turn. Add queues it, Next hands out one due item and counts it as
 * running, and the caller must pass that item to Finished to free the place. TakeExpired and
 * ClearWaiting remove work that has not started. A printer's name stands in m_turn once exactly
 * while it has waiting work. Nothing here locks, so threads sharing an object need a lock around
 * it.
 */
#include "PrinterQueues.h"

#include "KqAssert.h"

#include <algorithm>

namespace kqipp {

uint64_t PrinterQueues::Add(const QueuedWork& w) {
    Printer& p = m_printers[w.printer];
    // The joining request is not stored, so the due time and deadline of the one already waiting
    // apply to both.
    if (w.shareable)
        for (const QueuedWork& q : p.waiting)
            if (q.shareable) return q.ticket;
    if (p.waiting.empty()) m_turn.push_back(w.printer);
    p.waiting.push_back(w);
    ++m_waiting;
    return w.ticket;
}

bool PrinterQueues::Next(uint64_t nowMs, QueuedWork* out) {
    for (size_t i = 0; i < m_turn.size(); ++i) {
        auto it = m_printers.find(m_turn[i]);
        KQ_ASSERT(it != m_printers.end());
        Printer& p = it->second;
        // A printer passed over keeps its place in the turn.
        if (p.running >= kInFlightPerPrinter) continue;
        // Takes the first due item in queue order, so a later step that is not yet due does not
        // hold up work behind it.
        auto due = std::find_if(p.waiting.begin(), p.waiting.end(), [&](const QueuedWork& q) {
            return q.dueMs <= nowMs && !(q.shareable && p.sharedRunning);
        });
        if (due == p.waiting.end()) continue;
        *out = *due;
        p.waiting.erase(due);
        --m_waiting;
        ++p.running;
        ++m_running;
        if (out->shareable) p.sharedRunning = true;
        // This printer goes to the back of the turn, or out of it.
        std::string name = m_turn[i];
        // The name was copied because this erase invalidates m_turn[i]. With A holding two items
        // and B one, the order served is A, B, A.
        m_turn.erase(m_turn.begin() + static_cast<std::ptrdiff_t>(i));
        if (!p.waiting.empty()) m_turn.push_back(name);
        return true;
    }
    return false;
}

void PrinterQueues::Finished(const QueuedWork& w) {
    auto it = m_printers.find(w.printer);
    KQ_ASSERT(it != m_printers.end() && it->second.running > 0);
    if (it == m_printers.end() || it->second.running == 0) return;
    --it->second.running;
    if (w.shareable) it->second.sharedRunning = false;
    --m_running;
    Forget(it);
}

std::vector<uint64_t> PrinterQueues::TakeExpired(uint64_t nowMs) {
    std::vector<uint64_t> expired;
    for (auto it = m_printers.begin(); it != m_printers.end();) {
        // Taken beforehand because Forget may erase it; erasing from a map leaves other iterators
        // valid.
        auto next = std::next(it);
        std::deque<QueuedWork>& waiting = it->second.waiting;
        for (auto q = waiting.begin(); q != waiting.end();) {
            if (q->deadlineMs <= nowMs) {
                expired.push_back(q->ticket);
                q = waiting.erase(q);
                --m_waiting;
            } else {
                ++q;
            }
        }
        if (waiting.empty()) m_turn.erase(std::remove(m_turn.begin(), m_turn.end(), it->first), m_turn.end());
        Forget(it);
        it = next;
    }
    return expired;
}

uint64_t PrinterQueues::WakeMs() const {
    // Stays kNever when nothing waits.
    uint64_t wake = kNever;
    for (const auto& entry : m_printers)
        for (const QueuedWork& q : entry.second.waiting) {
            wake = std::min(wake, q.deadlineMs);
            // Due work of a printer with a free place runs at once; of a
            // full one, when a place frees, which wakes the workers anyway.
            if (entry.second.running < kInFlightPerPrinter && !(q.shareable && entry.second.sharedRunning))
                wake = std::min(wake, q.dueMs);
        }
    return wake;
}

void PrinterQueues::ClearWaiting() {
    m_turn.clear();
    m_waiting = 0;
    for (auto it = m_printers.begin(); it != m_printers.end();) {
        auto next = std::next(it);
        it->second.waiting.clear();
        Forget(it);
        it = next;
    }
}

// An entry with running work must stay, since Finished looks up its count there.
void PrinterQueues::Forget(std::map<std::string, Printer>::iterator it) {
    if (it->second.waiting.empty() && it->second.running == 0) m_printers.erase(it);
}

}  // namespace kqipp
