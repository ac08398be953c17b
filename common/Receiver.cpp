#include "Receiver.h"

#include <cstring>
#include <utility>

#include "Envelope.h"
#include "eKQModule.h"

namespace {
// Any process that can open our mailbox can hold its lock; a stop request
// ends the wait at once, and a time-out only means trying again.
const DWORD kLockWaitMs = 1000;
}

CReceiver::~CReceiver() { Stop(false); }

CommResult CReceiver::Create(const char* name, uint32_t capacity, int scope, ReceiverHandler handler, void* context) {
    if (kq::env::NameLength(name) < 0) return COMM_CREATE_FAILED;
    char base[sizeof(ekq::kReceiverPrefix) + sizeof(m_name)];
    strcpy(base, ekq::kReceiverPrefix);
    strcat(base, name);
    MailboxResult r = m_mailbox.Create(base, capacity, scope);
    if (r == MAILBOX_EXISTS) return COMM_NAME_IN_USE;
    if (r != MAILBOX_OK) return COMM_CREATE_FAILED;
    if (m_stopEvent.Create(nullptr, FALSE, FALSE, nullptr) == OBJECT_NONE) return COMM_CREATE_FAILED;
    strcpy(m_name, name);
    m_handler = handler;
    m_context = context;
    m_stop = false;
    if (!m_thread.Start<CReceiver, &CReceiver::Run>(this)) return COMM_CREATE_FAILED;
    return COMM_OK;
}

void CReceiver::Run() {
    HANDLE handles[2] = {m_mailbox.EventHandle(), m_stopEvent.Handle()};
    for (;;) {
        if (m_stop && (!m_drain || m_mailbox.IsEmpty(MailboxWait{kLockWaitMs, nullptr}))) break;
        DWORD r = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (r == WAIT_OBJECT_0)
            TakeOne();
        else if (r == WAIT_FAILED)
            Sleep(50);  // not to spin should the handles ever go bad
    }
}

void CReceiver::TakeOne() {
    kq::Buffer record;
    if (m_mailbox.Read(&record, MailboxWait{kLockWaitMs, m_stopEvent.Handle()}) <= 0) return;
    if (m_handler && m_handler(record, m_context) == HANDLER_TOOK_IT) return;
    if (record.Empty()) return;
    auto held = m_lock.Lock();
    // Without memory for the list the record is dropped here.
    m_pending.Push(std::move(record));
}

void CReceiver::Stop(bool drain) {
    m_drain = drain;
    if (m_thread.Started()) {
        m_stop = true;
        m_stopEvent.Set();
        m_thread.Join();
    }
    {
        auto held = m_lock.Lock();
        m_pending.Clear();
    }
    m_handler = nullptr;
}

unsigned CReceiver::PendingCount() {
    auto held = m_lock.Lock();
    return m_pending.Count();
}
