// Which accepted request runs next. Each printer has a queue of its own and
// at most kInFlightPerPrinter of its requests run at once, so a printer that
// is slow or hostile holds up only its own requests; printers with work are
// served in turn. Status requests that wait for the same printer share one
// place in its queue and so one answer, and a printer answers one of them at
// a time. A follow-up step of a job waits
// until it is due. Work that is still waiting at its deadline is handed back
// to be answered as timed out. Times are milliseconds on the caller's clock.
// No Windows headers.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace kqipp {

constexpr unsigned kInFlightPerPrinter = 2;
constexpr uint64_t kNever = UINT64_MAX;

struct QueuedWork {
    uint64_t ticket = 0;       // the caller's work
    std::string printer;       // its printer's queue
    bool shareable = false;    // a status request: later ones may join it while it waits
    uint64_t dueMs = 0;        // runs no sooner
    uint64_t deadlineMs = kNever;
};

class PrinterQueues {
public:
    // Queues w; or, when w is shareable and a shareable request of its
    // printer waits, joins that one: the ticket w joined, else w.ticket.
    uint64_t Add(const QueuedWork& w);
    // The next work to run at nowMs, from the next printer in turn with a
    // free place and work that is due; it counts as running from here on.
    bool Next(uint64_t nowMs, QueuedWork* out);
    // A running request of that printer has ended.
    void Finished(const QueuedWork& w);
    // Takes out the work whose deadline has passed while it waited.
    std::vector<uint64_t> TakeExpired(uint64_t nowMs);
    // When to look again: the earliest due time or deadline of waiting work.
    uint64_t WakeMs() const;
    // Drops every waiting request; running ones still end with Finished.
    void ClearWaiting();
    size_t Waiting() const { return m_waiting; }
    size_t Running() const { return m_running; }

private:
    struct Printer {
        std::deque<QueuedWork> waiting;
        unsigned running = 0;
        bool sharedRunning = false;  // one of its status requests runs
    };
    void Forget(std::map<std::string, Printer>::iterator it);

    std::map<std::string, Printer> m_printers;
    std::deque<std::string> m_turn;  // printers with waiting work, the next to serve first
    size_t m_waiting = 0;
    size_t m_running = 0;
};

}  // namespace kqipp
