// Owner of the mailbox "KQReceiver@<name>": one thread takes its records in
// order and hands each to a handler.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "CommBase.h"
#include "Buffer.h"
#include "CommResult.h"
#include "Event.h"
#include "Fifo.h"
#include "Lock.h"
#include "Mailbox.h"
#include "WorkerThread.h"

// Receiver handlers get each record's bytes (never empty) and may move them
// out; a record they leave waits with the receiver until Stop.
using ReceiverHandler = HandlerResult (*)(kq::Buffer& record, void* context);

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
    CFifo<kq::Buffer> m_pending;
    kq::CWorkerThread m_thread;
    CEvent m_stopEvent;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_drain{false};
    kq::CLock m_lock;
    ReceiverHandler m_handler = nullptr;
    void* m_context = nullptr;
};
