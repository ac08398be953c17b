// A thread with a message queue that collects the reply records posted to it
// as thread message 0x402, standing in for the device's RECEIVE_THREAD.
#pragma once
#include "Lock.h"
#include "Request.h"

#include <windows.h>

#include <memory>
#include <thread>
#include <vector>

class ReplySink {
public:
    ReplySink();
    ~ReplySink();
    ReplySink(const ReplySink&) = delete;
    ReplySink& operator=(const ReplySink&) = delete;

    DWORD ThreadId() const { return m_threadId; }
    // Waits until at least count records came; false on time-out.
    bool WaitFor(size_t count, DWORD timeoutMs);
    size_t Count();
    // The records so far, in arrival order (owned by the sink).
    std::vector<CRequest*> Records();
    // Messages whose parameter was no record posted to this thread; must stay 0.
    size_t NullRecords();

private:
    void Run();

    std::thread m_thread;
    DWORD m_threadId = 0;
    kq::CLock m_lock;
    kq::CCondition m_cv;
    std::vector<std::unique_ptr<CRequest>> m_records;
    size_t m_nulls = 0;
    bool m_ready = false;
};
