// The IPP provider's state: accepted requests in their printers' queues, the
// worker threads that run them, a link per printer that keeps its
// connections, what each printer said about taking jobs, and the replies in
// the order they completed.
#pragma once
#include <windows.h>

#include "IppConfig.h"
#include "JobFollow.h"
#include "Lock.h"
#include "Net.h"
#include "Requester.h"
#include "PrinterQueues.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kqipp {

class PrinterLink;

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
    enum class Step { Ask, Follow };  // a send: its Print-Job, then its job followed

    struct Work {
        Kind kind = Kind::Status;
        Step step = Step::Ask;
        std::vector<uint32_t> requestIds;  // status requests that share one answer, each replied to
        std::string printer;               // its queue: the printer's key
        PrinterUri uri;
        std::string format;                // the mapping's, or empty
        PinList pins;
        std::vector<uint8_t> data;
        Limits limits;
        Requester requester;
        uint32_t statusMs = 0;             // a query's time-out
        uint32_t keepMs = 0;
        uint32_t followMs = 0;
        ULONGLONG deadline = 0;            // the request times out then, counted from its acceptance
        std::shared_ptr<std::atomic<bool>> cancel;
        JobNotice notice;                  // the job, while it is followed
        ULONGLONG followUntil = 0;
    };
    struct Reply {
        uint32_t requestId = 0;
        int32_t result = 0;
        std::vector<uint8_t> bytes;
    };
    struct Outcome {
        bool done = true;     // else the work goes back to its queue, due at dueMs
        ULONGLONG dueMs = 0;
        int32_t result = 0;
        std::vector<uint8_t> bytes;
    };

    using LinkMap = std::map<std::string, std::shared_ptr<PrinterLink>>;

    void WorkerMain();
    void WorkerLoop();
    bool StartWorker();  // called with the lock held
    // With the lock held: waits for the next work due and takes it; false
    // when this worker is to end, with the links to close in *closing.
    bool NextWork(kq::CLock::Held& held, ULONGLONG busy, QueuedWork* next, Work* work, LinkMap* closing);
    // With the lock held: the work's step is done.
    void Finish(const QueuedWork& next, Work&& work, Outcome&& out);
    // Without the lock: one step of the work against its printer.
    Outcome Run(Work& w);
    Outcome RunSend(Work& w, PrinterLink& link);
    Outcome RunFollow(Work& w, PrinterLink& link);
    ExchangeOutcome Ask(const Work& w, PrinterLink& link, uint16_t operation,
                        std::vector<uint8_t> (*build)(const std::string&, uint32_t, const Requester&),
                        const Deadline& deadline, Response* response);
    // Where a failed request's cause is written: from the exchange as far as
    // it went, or in words when no exchange was made.
    void TraceFailure(const Work& w, uint16_t operation, const ExchangeOutcome& o, const Response& response);
    void TraceFailure(const Work& w, uint16_t operation, const std::string& cause);
    // With the lock held.
    void Deliver(const Work& w, int32_t result, const std::vector<uint8_t>& bytes);
    void AnswerExpired(ULONGLONG now);
    std::shared_ptr<PrinterLink> LinkFor(const Work& w);
    size_t CloseIdleConnections(uint32_t* nextMs);
    std::string FormatFor(const std::string& address);
    PinList PinsFor(const std::string& address);

    kq::CLock m_lock;
    kq::CCondition m_replyReady;
    kq::CCondition m_jobReady;
    PrinterQueues m_queues;
    std::map<uint64_t, Work> m_work;  // waiting, by ticket
    uint64_t m_nextTicket = 0;
    std::deque<Reply> m_replies;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    bool m_cancelPending = false;
    unsigned m_outstanding = 0;  // accepted, reply not yet taken
    unsigned m_workers = 0;
    unsigned m_idleWorkers = 0;
    Settings m_settings;
    Requester m_requester;  // the account the provider runs as, read at each binding
    std::map<std::string, std::string> m_formats;         // address -> document format
    std::map<std::string, PinList> m_pins;                // address -> its certificate pins, when it has some
    LinkMap m_links;                                      // printer and pins -> its link
    std::map<std::string, PrinterJobFacts> m_facts;       // printer -> what it said about taking jobs
    std::atomic<uint32_t> m_nextIppId{0};
};

}  // namespace kqipp
