// Delivers queued messages, in order, into other communicators' mailboxes
// and reports each finished one.
#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "CommBase.h"
#include "CriticalSection.h"
#include "Event.h"
#include "Fifo.h"

enum : int32_t {
    DELIVERY_OK = 0,
    DELIVERY_NO_MAILBOX = 1,
    DELIVERY_TOO_LONG = 2,
    DELIVERY_CANNOT_OPEN = 3,
    DELIVERY_OTHER = 4,
};

// Passed to the result callback with kind 0; pointers valid during the call.
struct DeliveryReport {
    int32_t status;
    const char* destName;
    const void* message;
    uint32_t length;
};

typedef int (*SenderCallback)(int kind, void* record, void* context);

class CSender : public CCommBase {
public:
    CSender() = default;
    ~CSender() override;
    CSender(const CSender&) = delete;
    CSender& operator=(const CSender&) = delete;

    int Start(SenderCallback callback, void* context);  // 0 or -98
    int Enqueue(const char* destName, const void* message, uint32_t length);  // 0 or -99
    // Not from the sender thread (nor its callback): it waits for that thread.
    void Stop(bool drain);
    bool IsEmpty();

private:
    struct Entry {
        char* destName;
        void* message;
        uint32_t length;
    };
    static DWORD WINAPI ThreadMain(void* self);
    void Run();
    void Attempt();

    CFifo<Entry> m_queue;
    HANDLE m_thread = nullptr;
    CEvent m_wake;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_drain{false};
    SenderCallback m_callback = nullptr;
    void* m_context = nullptr;
    CCriticalSection m_lock;
};
