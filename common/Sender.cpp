#include "Sender.h"

#include <cstdlib>
#include <cstring>

#include "Mailbox.h"
#include "eKQModule.h"

namespace {
const DWORD kIdleWaitMs = 1000;
// The destination's lock is waited for this long at most; a destination
// whose lock was held not long ago is only tried, without waiting, so a
// process that holds its lock costs the others next to nothing.
const DWORD kLockWaitMs = 50;
}  // namespace

CSender::CSender() { InitializeConditionVariable(&m_wake); }

CSender::~CSender() { Stop(false); }

void CSender::SetLimitsForTest(kqsend::Limits limits) {
    CCriticalSectionLock lock(&m_lock, true);
    m_queue.SetLimits(limits);
}

int CSender::Start(SenderCallback callback, void* context) {
    if (m_stopEvent.Create(nullptr, TRUE, FALSE, nullptr) == 2) return -98;
    m_callback = callback;
    m_context = context;
    m_stop = false;
    if (!m_thread.Start<CSender, &CSender::Run>(this)) return -98;
    return 0;
}

int CSender::Enqueue(const char* destName, const void* message, uint32_t length) {
    if (!destName || (length && !message)) return -99;
    void* copy = malloc(length ? length : 1);
    if (!copy) return -99;
    if (length) memcpy(copy, message, length);
    kqsend::SendQueue::Admit admit;
    {
        CCriticalSectionLock lock(&m_lock, true);
        admit = m_queue.Add(destName, copy, length);
    }
    if (admit == kqsend::SendQueue::NO_MEMORY) {
        free(copy);
        return -99;
    }
    WakeConditionVariable(&m_wake);
    return 0;
}

bool CSender::IsEmpty() {
    CCriticalSectionLock lock(&m_lock, true);
    return m_queue.Empty();
}

void CSender::Report(int32_t status, const kqsend::Message& m) {
    if (!m_callback) return;
    DeliveryReport report{status, m.name, m.bytes, m.length};
    m_callback(0, &report, m_context);
}

void CSender::Run() {
    CCriticalSectionLock lock(&m_lock, true);
    for (;;) {
        if (m_stop && (!m_drain || m_queue.Empty())) break;
        // The callback runs without the lock, so that it may take locks of
        // its own and Enqueue from any thread meanwhile.
        kqsend::Message m;
        if (m_queue.TakeRefused(&m)) {
            lock.Unlock();
            Report(DELIVERY_OTHER, m);
            free(m.bytes);
            free(m.ownedName);
            lock.Lock();
            continue;
        }
        m_queue.Trim();
        uint64_t now = GetTickCount64(), wakeAt = 0;
        kqsend::Attempt a;
        if (!m_queue.Begin(now, &a, &wakeAt)) {
            DWORD ms = kIdleWaitMs;
            if (wakeAt && wakeAt - now < ms) ms = DWORD(wakeAt - now);
            SleepConditionVariableCS(&m_wake, m_lock.Native(), ms ? ms : 1);
            continue;
        }
        lock.Unlock();
        uint32_t hint = a.viewHint;
        int32_t status = Deliver(a, &hint);
        lock.Lock();
        if (status < 0) {
            m_queue.Retry(a, hint, GetTickCount64(), status == ATTEMPT_BUSY);
            continue;
        }
        m_queue.Finish(a, hint, &m);
        lock.Unlock();
        Report(status, m);
        free(m.bytes);
        lock.Lock();
    }
}

int32_t CSender::Deliver(const kqsend::Attempt& a, uint32_t* viewHint) {
    char base[128];
    size_t n = strlen(a.name);
    constexpr size_t prefix = sizeof(ekq::kReceiverPrefix) - 1;
    if (n + prefix + 1 > sizeof(base)) return DELIVERY_NO_MAILBOX;  // no mailbox has such a name
    memcpy(base, ekq::kReceiverPrefix, prefix);
    memcpy(base + prefix, a.name, n + 1);

    // Without drain, Stop ends the wait at once; with it, waits run out.
    const MailboxWait wait{a.suspect ? 0 : kLockWaitMs, m_drain ? nullptr : m_stopEvent.Handle()};
    CMailbox destination;
    int r = destination.Open(base, 1, wait, viewHint);
    if (r == MAILBOX_NOT_FOUND) return DELIVERY_NO_MAILBOX;
    if (r == MAILBOX_OBJECT_FAILED) return DELIVERY_CANNOT_OPEN;
    if (r == MAILBOX_BUSY || r == MAILBOX_STOPPED) return ATTEMPT_BUSY;
    if (r != MAILBOX_OK) return DELIVERY_OTHER;
    int w = destination.Write(a.bytes, a.length, wait);
    if (w == MAILBOX_OK) return DELIVERY_OK;
    if (w == MAILBOX_TOO_LONG) return DELIVERY_TOO_LONG;
    if (w == MAILBOX_FULL) return ATTEMPT_FULL;
    if (w == MAILBOX_BUSY || w == MAILBOX_STOPPED) return ATTEMPT_BUSY;
    return DELIVERY_OTHER;
}

void CSender::Stop(bool drain) {
    if (m_thread.Started()) {
        {
            CCriticalSectionLock lock(&m_lock, true);
            m_drain = drain;
            m_stop = true;
        }
        if (!drain) m_stopEvent.Set();
        WakeAllConditionVariable(&m_wake);
        m_thread.Join();
    }
    {
        CCriticalSectionLock lock(&m_lock, true);
        m_queue.Clear();
    }
    m_callback = nullptr;
}
