// Owner of the mailbox "KQReceiver@<name>": one thread takes its records in
// order and hands each to a handler.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "CommBase.h"
#include "CommResult.h"
#include "CriticalSection.h"
#include "Event.h"
#include "Fifo.h"
#include "Mailbox.h"
#include "WorkerThread.h"

// One record's payload: a malloc block and its length (> 0).
struct RawMessage {
    void* buffer;
    int32_t length;
};

// Receiver handlers get kind 0 and a RawMessage*; a result of exactly
// HANDLER_TOOK_IT means the handler took the buffer.
typedef int (*ReceiverHandler)(int kind, void* record, void* context);

class CReceiver : public CCommBase {
public:
    CReceiver() = default;
    ~CReceiver() override;
    CReceiver(const CReceiver&) = delete;
    CReceiver& operator=(const CReceiver&) = delete;

    // COMM_OK, COMM_NAME_IN_USE (a mailbox of that name exists) or COMM_CREATE_FAILED.
    CommResult Create(const char* name, uint32_t capacity, int scope, ReceiverHandler handler, void* context);
    // Not from the receive thread: it waits for that thread.
    void Stop(bool drain);

    const char* Name() const { return m_name; }
    // For tests.
    unsigned PendingCount();
    bool Running() const { return m_thread.Started(); }
    CMailbox& Mailbox() { return m_mailbox; }

private:
    void Run();
    void TakeOne();

    char m_name[32] = {};
    CMailbox m_mailbox;
    CFifo<RawMessage> m_pending;
    kq::CWorkerThread m_thread;
    CEvent m_stopEvent;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_drain{false};
    CCriticalSection m_lock;
    ReceiverHandler m_handler = nullptr;
    void* m_context = nullptr;
};
