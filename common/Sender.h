// Delivers queued messages into other communicators' mailboxes, in order per
// destination, and reports each finished one.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "CommBase.h"
#include "Buffer.h"
#include "CommResult.h"
#include "Event.h"
#include "Lock.h"
#include "SendQueue.h"
#include "WorkerThread.h"

// Passed to the result callback; its pointers (into the queued message
// itself) are valid during the call.
struct DeliveryReport {
    int32_t status;  // DeliveryStatus
    const char* destName;
    const void* message;
    uint32_t length;
};

using SenderCallback = void (*)(const DeliveryReport& report, void* context);

class CSender : public CCommBase {
public:
    CSender();
    ~CSender() override;
    CSender(const CSender&) = delete;
    CSender& operator=(const CSender&) = delete;

    CommResult Start(SenderCallback callback, void* context);  // COMM_OK or COMM_CREATE_FAILED
    // COMM_OK or COMM_NO_MEMORY; message is taken either way. Never waits
    // for another process, only for the queue's lock, which no delivery
    // attempt holds.
    CommResult Enqueue(const char* destName, kq::Buffer&& message);
    // The same for bytes the caller keeps: they are copied.
    CommResult Enqueue(const char* destName, const void* message, uint32_t length);
    // Not from the sender thread (nor its callback): it waits for that thread.
    void Stop(bool drain);
    bool IsEmpty();

    // For tests, before Start: limits per destination, new or not.
    void SetLimitsForTest(kq::sendq::Limits limits);

private:
    // One delivery attempt: finished with a status, or to be made again
    // because the destination is full or its lock was held.
    struct AttemptOutcome {
        enum Kind { Finished, RetryFull, RetryBusy } kind;
        DeliveryStatus status;  // Finished only
    };
    void Run();
    AttemptOutcome Deliver(const kq::sendq::Attempt& a, uint32_t* viewHint);
    void Report(DeliveryStatus status, const kq::sendq::Message& m);

    kq::sendq::SendQueue m_queue;
    kq::CWorkerThread m_thread;
    // Wakes the thread for new messages and for a stop; a condition
    // variable, because an event would cost two system calls per message.
    kq::CCondition m_wake;
    // Set by Stop without drain: ends a wait for a destination's lock.
    CEvent m_stopEvent;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_drain{false};
    SenderCallback m_callback = nullptr;
    void* m_context = nullptr;
    kq::CLock m_lock;
};
