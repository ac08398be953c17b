// The IPP provider's state: accepted requests, the worker threads that run
// them against the printers, and the replies in the order they completed.
#pragma once
#include <windows.h>

#include "IppConfig.h"
#include "Net.h"
#include "Requester.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kqipp {

class Provider {
public:
    enum class Kind { DeviceId, Status, Send };

    Provider();
    ~Provider();
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    // A new binding by the device: settings read again, a stale cancel dropped.
    void Bind();
    int32_t GetConnectInfo(const char* name, char* address, void* channels);
    int32_t Submit(Kind kind, uint32_t requestId, const char* address, const void* data, int32_t length);
    int32_t Receive(uint32_t* requestId, void* buffer, uint32_t* size);
    void Cancel();

    static constexpr int32_t kAddressSize = 256;
    static constexpr int32_t kChannelCapacity = 1;

private:
    struct Job {
        Kind kind = Kind::Status;
        uint32_t requestId = 0;
        PrinterUri uri;
        std::string format;
        PinList pins;
        std::vector<uint8_t> data;
        Limits limits;
        Requester requester;
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    struct Reply {
        uint32_t requestId = 0;
        int32_t result = 0;
        std::vector<uint8_t> bytes;
    };

    static DWORD WINAPI WorkerEntry(void* self);
    void WorkerLoop();
    Reply Run(const Job& job);
    bool StartWorker();  // called with the lock held
    std::string FormatFor(const std::string& address);
    PinList PinsFor(const std::string& address);
    Limits CurrentLimits();
    Requester RequesterNow();

    CRITICAL_SECTION m_lock;
    CONDITION_VARIABLE m_replyReady;
    CONDITION_VARIABLE m_jobReady;
    std::deque<Job> m_jobs;
    std::deque<Reply> m_replies;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    bool m_cancelPending = false;
    unsigned m_outstanding = 0;  // accepted, reply not yet taken
    unsigned m_workers = 0;
    unsigned m_idleWorkers = 0;
    Settings m_settings;
    Requester m_requester;  // the account the provider runs as, read at each binding
    std::map<std::string, std::string> m_formats;  // address -> document format
    std::map<std::string, PinList> m_pins;         // address -> its certificate pins, when it has some
    std::atomic<uint32_t> m_nextIppId{0};
};

}  // namespace kqipp
