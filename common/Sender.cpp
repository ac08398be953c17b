#include "Sender.h"

#include <cstring>
#include <utility>

#include "Mailbox.h"
#include "TermServ.h"
#include "eKQModule.h"

namespace {
const DWORD kIdleWaitMs = 1000;
// The destination's lock is waited for this long at most, enough for its
// reader to copy a record out; a destination whose lock was held not long ago
// is only tried, without waiting. A taken lock puts the line into back-off
// while the others go on, so a process that holds its lock, however it
// times its holds, costs the others next to nothing.
const DWORD kLockTryMs = 2;
}  // namespace

CSender::CSender() = default;

CSender::~CSender() { Stop(false); }

void CSender::SetLimitsForTest(kq::sendq::Limits limits) {
    auto held = m_lock.Lock();
    m_queue.SetLimits(limits);
    m_queue.SetNewLimits(limits);
}

CommResult CSender::Start(SenderCallback callback, void* context) {
    if (m_stopEvent.Create(nullptr, TRUE, FALSE, nullptr) == OBJECT_NONE) return COMM_CREATE_FAILED;
    m_callback = callback;
    m_context = context;
    m_stop = false;
    if (!m_thread.Start<CSender, &CSender::Run>(this)) return COMM_CREATE_FAILED;
    return COMM_OK;
}

CommResult CSender::Enqueue(const char* destName, kq::Buffer&& message) {
    kq::Buffer taken(std::move(message));
    if (!destName) return COMM_NO_MEMORY;
    kq::sendq::SendQueue::Admit admit;
    {
        auto held = m_lock.Lock();
        // Read under the lock, so that the queue sees its times in order.
        admit = m_queue.Add(destName, std::move(taken), GetTickCount64());
    }
    if (admit == kq::sendq::SendQueue::NO_MEMORY) return COMM_NO_MEMORY;
    m_wake.WakeOne();
    return COMM_OK;
}

CommResult CSender::Enqueue(const char* destName, const void* message, uint32_t length) {
    if (!destName || (length && !message)) return COMM_NO_MEMORY;
    kq::Buffer copy;
    if (!copy.Allocate(length)) return COMM_NO_MEMORY;
    if (length) memcpy(copy.Data(), message, length);
    return Enqueue(destName, std::move(copy));
}

bool CSender::IsEmpty() {
    auto held = m_lock.Lock();
    return m_queue.Empty();
}

void CSender::Report(DeliveryStatus status, const kq::sendq::Message& m) {
    if (!m_callback) return;
    const DeliveryReport report{status, m.name, m.bytes.Data(), static_cast<uint32_t>(m.bytes.Size())};
    m_callback(report, m_context);
}

void CSender::Run() {
    for (;;) {
        // The callback runs without the lock, so that it may take locks of
        // its own and Enqueue from any thread meanwhile. A finished
        // message's name stays valid until the next Trim, under the lock.
        kq::sendq::Message m;
        kq::sendq::Attempt a;
        bool refused = false;
        {
            auto held = m_lock.Lock();
            if (m_stop && (!m_drain || m_queue.Empty())) break;
            refused = m_queue.TakeRefused(&m);
            if (!refused) {
                m_queue.Trim();
                uint64_t now = GetTickCount64(), wakeAt = 0;
                if (!m_queue.Begin(now, &a, &wakeAt)) {
                    DWORD ms = kIdleWaitMs;
                    if (wakeAt && wakeAt - now < ms) ms = DWORD(wakeAt - now);
                    m_wake.Wait(held, ms ? ms : 1);
                    continue;
                }
            }
        }
        if (refused) {
            Report(DELIVERY_OTHER, m);
            continue;
        }
        uint32_t hint = a.viewHint;
        AttemptOutcome outcome = Deliver(a, &hint);
        {
            auto held = m_lock.Lock();
            if (outcome.kind != AttemptOutcome::Finished) {
                m_queue.Retry(a, hint, GetTickCount64(), outcome.kind == AttemptOutcome::RetryBusy);
                continue;
            }
            m_queue.Finish(a, hint, outcome.status == DELIVERY_OK, GetTickCount64(), &m);
        }
        Report(outcome.status, m);
    }
}

CSender::AttemptOutcome CSender::Deliver(const kq::sendq::Attempt& a, uint32_t* viewHint) {
    const AttemptOutcome busy{AttemptOutcome::RetryBusy, DELIVERY_OTHER};
    auto finished = [](DeliveryStatus status) { return AttemptOutcome{AttemptOutcome::Finished, status}; };
    char base[128];
    size_t n = strlen(a.name);
    constexpr size_t prefix = sizeof(ekq::kReceiverPrefix) - 1;
    if (n + prefix + 1 > sizeof(base)) return finished(DELIVERY_NO_MAILBOX);  // no mailbox has such a name
    memcpy(base, ekq::kReceiverPrefix, prefix);
    memcpy(base + prefix, a.name, n + 1);

    // A line that keeps failing is looked at first: one object opened, where
    // a whole attempt opens three and maps the segment.
    if (a.probe == kq::sendq::Probe::Lock && CMailbox::PeekLock(base, SCOPE_GLOBAL) == MAILBOX_BUSY) return busy;
    if (a.probe == kq::sendq::Probe::Event && CMailbox::PeekWaiting(base, SCOPE_GLOBAL) == MAILBOX_FULL)
        return AttemptOutcome{AttemptOutcome::RetryFull, DELIVERY_OTHER};

    // Without drain, Stop ends the wait at once; with it, waits run out.
    const MailboxWait wait{a.suspect ? 0 : kLockTryMs, m_drain ? nullptr : m_stopEvent.Handle()};
    CMailbox destination;
    MailboxResult r = destination.Open(base, SCOPE_GLOBAL, wait, viewHint);
    if (r == MAILBOX_NOT_FOUND) return finished(DELIVERY_NO_MAILBOX);
    if (r == MAILBOX_OBJECT_FAILED || r == MAILBOX_FAULTED) return finished(DELIVERY_CANNOT_OPEN);
    if (r == MAILBOX_BUSY || r == MAILBOX_STOPPED) return busy;
    if (r != MAILBOX_OK) return finished(DELIVERY_OTHER);
    MailboxResult w = destination.Write(a.bytes, a.length, wait);
    if (w == MAILBOX_OK) return finished(DELIVERY_OK);
    if (w == MAILBOX_TOO_LONG) return finished(DELIVERY_TOO_LONG);
    if (w == MAILBOX_FULL) return AttemptOutcome{AttemptOutcome::RetryFull, DELIVERY_OTHER};
    if (w == MAILBOX_BUSY || w == MAILBOX_STOPPED) return busy;
    return finished(DELIVERY_OTHER);
}

void CSender::Stop(bool drain) {
    if (m_thread.Started()) {
        {
            auto held = m_lock.Lock();
            m_drain = drain;
            m_stop = true;
        }
        if (!drain) m_stopEvent.Set();
        m_wake.WakeAll();
        m_thread.Join();
    }
    {
        auto held = m_lock.Lock();
        m_queue.Clear();
    }
    m_callback = nullptr;
}
