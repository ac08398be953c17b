#include "Provider.h"

#include "IppExchange.h"
#include "KQPIPP.h"
#include "KQProvider.h"
#include "AsciiCase.h"
#include "PrinterLookup.h"
#include "ProviderTexts.h"
#include "ProviderTrace.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace kqipp {

static_assert(kCancelledResult == KQP_E_CANCELLED, "the codec's cancel is the interface's");

namespace {

constexpr unsigned kMaxWorkers = 8;
// An idle worker ends after this long, so a stopped device leaves none behind.
constexpr DWORD kWorkerIdleMs = 2000;
constexpr size_t kMaxFormats = 256;
constexpr int32_t kMaxSendBytes = 64 * 1024 * 1024;
constexpr char kAskPrefix[] = "DODevi:";
constexpr size_t kAskPrefixLength = sizeof kAskPrefix - 1;
constexpr size_t kMaxPrinterName = 255;

class Lock {
public:
    explicit Lock(CRITICAL_SECTION* cs) : m_cs(cs) { EnterCriticalSection(cs); }
    ~Lock() { LeaveCriticalSection(m_cs); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CRITICAL_SECTION* m_cs;
};

const char* UriProblem(UriResult r) {
    switch (r) {
    case UriResult::Ok: return "ok";
    case UriResult::NotUrl: return "not an ipp or http URL";
    case UriResult::Malformed: return "malformed URL";
    case UriResult::Refused: return "URL with user information refused";
    case UriResult::TooLong: return "URL too long";
    }
    return "?";
}

struct WorkerStart {
    Provider* provider;
    HMODULE pin;  // keeps this library loaded until the worker has left it
};

}  // namespace

Provider::Provider() : m_cancel(std::make_shared<std::atomic<bool>>(false)) {
    InitializeCriticalSection(&m_lock);
    InitializeConditionVariable(&m_replyReady);
    InitializeConditionVariable(&m_jobReady);
}

Provider::~Provider() { DeleteCriticalSection(&m_lock); }

void Provider::Bind() {
    std::string problem;
    Settings settings = LoadSettings(&problem);
    if (!problem.empty()) Trace(ipptext::kMappingFile, problem.c_str());
    const Requester who = CurrentRequester();
    Lock lock(&m_lock);
    m_settings = settings;
    m_requester = who;
    m_cancelPending = false;
}

Limits Provider::CurrentLimits() {
    Lock lock(&m_lock);
    Limits l;
    l.connectMs = m_settings.connectTimeoutMs;
    l.ioMs = m_settings.ioTimeoutMs;
    l.requestMs = m_settings.requestTimeoutMs;
    return l;
}

std::string Provider::FormatFor(const std::string& address) {
    Lock lock(&m_lock);
    auto it = m_formats.find(address);
    return it == m_formats.end() ? std::string(kDefaultFormat) : it->second;
}

Requester Provider::RequesterNow() {
    Lock lock(&m_lock);
    return m_requester;
}

PinList Provider::PinsFor(const std::string& address) {
    Lock lock(&m_lock);
    auto it = m_pins.find(address);
    return it == m_pins.end() ? PinList() : it->second;
}

int32_t Provider::GetConnectInfo(const char* name, char* address, void* channels) {
    if (!name || !address || !channels) return kqpipp::kBadArguments;
    std::string printer(name, strnlen(name, kAskPrefixLength + kMaxPrinterName + 1));
    if (kq::StartsWithNoCase(printer, kAskPrefix)) printer.erase(0, kAskPrefixLength);
    if (printer.empty() || printer.size() > kMaxPrinterName) return kqpipp::kUnknownPrinter;

    std::string problem;
    Settings settings = LoadSettings(&problem);
    if (!problem.empty()) Trace(ipptext::kMappingFile, problem.c_str());
    const PrinterEntry* entry = settings.Find(printer);

    // The spooler's port name first; a port that is no URL at all (LPT1:)
    // leaves the choice to the mapping file.
    std::string uriText = SpoolerPort(printer);
    PrinterUri uri;
    UriResult parsed = uriText.empty() ? UriResult::NotUrl : ParsePrinterUri(uriText, &uri);
    if (parsed == UriResult::NotUrl && entry && !entry->uri.empty()) {
        uriText = entry->uri;
        parsed = ParsePrinterUri(uriText, &uri);
    }
    if (parsed != UriResult::Ok) {
        Trace(ipptext::kConnectInfo, printer.c_str(), uriText.empty() ? "no URL" : UriProblem(parsed));
        return kqpipp::kUnknownPrinter;
    }
    const PinList pins = entry ? entry->pins : PinList();
    const std::atomic<bool> never(false);
    ExchangeOutcome probe;
    probe.net = Probe(uri, pins, settings.connectTimeoutMs, never, &probe.detail);
    if (probe.net != NetOutcome::Ok) {
        Trace(ipptext::kConnectInfo, printer.c_str(), DescribeOutcome(probe).c_str());
        return probe.net == NetOutcome::Untrusted ? kqpipp::kNotTrusted : kqpipp::kNotReachable;
    }

    std::memcpy(address, uriText.c_str(), uriText.size() + 1);
    const uint32_t channel = kqpipp::kChannel;
    const uint16_t values[2] = {kqpipp::kChannelMode, uri.port};
    std::memcpy(channels, &channel, sizeof channel);
    std::memcpy(static_cast<char*>(channels) + sizeof channel, values, sizeof values);

    Lock lock(&m_lock);
    m_settings = settings;
    if (m_formats.size() >= kMaxFormats && !m_formats.count(uriText)) m_formats.clear();
    m_formats[uriText] = entry && !entry->format.empty() ? entry->format : std::string(kDefaultFormat);
    if (m_pins.size() >= kMaxFormats && !m_pins.count(uriText)) m_pins.clear();
    if (pins.empty())
        m_pins.erase(uriText);
    else
        m_pins[uriText] = pins;
    return 1;
}

int32_t Provider::Submit(Kind kind, uint32_t requestId, const char* address, const void* data, int32_t length) {
    if (!address) return kqpipp::kBadArguments;
    if (kind == Kind::Send && (length < 0 || length > kMaxSendBytes || (length > 0 && !data)))
        return kqpipp::kBadArguments;
    std::string text(address, strnlen(address, kqpipp::kMaxUri + 1));
    Job job;
    UriResult parsed = ParsePrinterUri(text, &job.uri);
    if (parsed != UriResult::Ok) {
        Trace(ipptext::kRequestAddress, requestId, UriProblem(parsed));
        return kqpipp::kUnknownPrinter;
    }
    job.kind = kind;
    job.requestId = requestId;
    job.format = FormatFor(text);
    job.pins = PinsFor(text);
    job.limits = CurrentLimits();
    job.requester = RequesterNow();
    if (kind == Kind::Send && length > 0) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        try {
            job.data.assign(bytes, bytes + length);
        } catch (const std::bad_alloc&) {
            return kqpipp::kNoResources;
        }
    }

    Lock lock(&m_lock);
    if (m_outstanding >= kqpipp::kMaxOutstanding) {
        Trace(ipptext::kRequestTooMany, requestId, m_outstanding);
        return kqpipp::kTooManyRequests;
    }
    job.cancel = m_cancel;
    try {
        m_jobs.push_back(std::move(job));
    } catch (const std::bad_alloc&) {
        return kqpipp::kNoResources;
    }
    ++m_outstanding;
    if (m_jobs.size() > m_idleWorkers && m_workers < kMaxWorkers && !StartWorker() && m_workers == 0) {
        m_jobs.pop_back();
        --m_outstanding;
        Trace(ipptext::kRequestNoWorker, requestId);
        return kqpipp::kNoResources;
    }
    WakeConditionVariable(&m_jobReady);
    return 0;
}

bool Provider::StartWorker() {
    std::unique_ptr<WorkerStart> start(new (std::nothrow) WorkerStart{this, nullptr});
    if (!start) return false;
    HMODULE self = nullptr;
    kq::UniqueLibrary pin;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&Provider::WorkerEntry)), &self))
        pin.Reset(self);
    start->pin = pin.Get();
    // The worker runs on alone; only its reference to this library goes with it.
    kq::UniqueKernelHandle thread(CreateThread(nullptr, 0, &Provider::WorkerEntry, start.get(), 0, nullptr));
    if (!thread) return false;
    (void)start.release();
    (void)pin.Release();
    ++m_workers;
    return true;
}

DWORD WINAPI Provider::WorkerEntry(void* param) {
    WorkerStart start = *static_cast<WorkerStart*>(param);
    delete static_cast<WorkerStart*>(param);
    start.provider->WorkerLoop();
    if (start.pin) FreeLibraryAndExitThread(start.pin, 0);
    return 0;
}

void Provider::WorkerLoop() {
    EnterCriticalSection(&m_lock);
    for (;;) {
        while (m_jobs.empty()) {
            ++m_idleWorkers;
            BOOL woken = SleepConditionVariableCS(&m_jobReady, &m_lock, kWorkerIdleMs);
            --m_idleWorkers;
            if (!woken && m_jobs.empty()) {
                --m_workers;
                LeaveCriticalSection(&m_lock);
                return;
            }
        }
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        LeaveCriticalSection(&m_lock);

        Reply reply = Run(job);

        EnterCriticalSection(&m_lock);
        bool kept = false;
        if (!job.cancel->load()) {
            try {
                m_replies.push_back(std::move(reply));
                kept = true;
                WakeConditionVariable(&m_replyReady);
            } catch (const std::bad_alloc&) {
                Trace(ipptext::kReplyNoMemory, job.requestId);
            }
        }
        if (!kept) --m_outstanding;
    }
}

Provider::Reply Provider::Run(const Job& job) {
    Reply reply;
    reply.requestId = job.requestId;
    uint32_t ippId = (m_nextIppId.fetch_add(1) + 1) & 0x7FFFFFFFu;
    if (ippId == 0) ippId = 1;
    try {
        const std::string printerUri = job.uri.IppUri();
        std::vector<uint8_t> request;
        const uint16_t operation = job.kind == Kind::Send ? kOpPrintJob : kOpGetPrinterAttributes;
        switch (job.kind) {
        case Kind::DeviceId: request = DeviceIdRequest(printerUri, ippId, job.requester); break;
        case Kind::Status: request = StatusRequest(printerUri, ippId, job.requester); break;
        case Kind::Send:
            request = PrintJobRequest(printerUri, ippId, job.requester, job.format,
                                      "eKQ request " + std::to_string(job.requestId));
            break;
        }
        Response response;
        ExchangeOutcome o = Exchange(job.uri, job.pins, request, job.data.data(), job.data.size(), ippId,
                                     job.limits, *job.cancel, &response);
        int32_t result = ProviderResult(o);
        if (result != 0) {
            if (o.net != NetOutcome::Cancelled) TraceFailure(job.requestId, operation, printerUri, o, response);
            reply.result = result;
            return reply;
        }
        switch (job.kind) {
        case Kind::DeviceId: {
            std::string text = DeviceIdText(response);
            reply.bytes.assign(text.begin(), text.end());
            break;
        }
        case Kind::Status: {
            std::string text = StatusText(response);
            reply.bytes.assign(text.begin(), text.end());
            break;
        }
        case Kind::Send: reply.bytes = JobReply(response, static_cast<uint32_t>(job.data.size())); break;
        }
        // The device passes reply bytes on only under a positive result.
        reply.result = static_cast<int32_t>(reply.bytes.size());
    } catch (const std::bad_alloc&) {
        reply.bytes.clear();
        reply.result = kqpipp::kNoResources;
    }
    return reply;
}

int32_t Provider::Receive(uint32_t* requestId, void* buffer, uint32_t* size) {
    if (!requestId || !size || (!buffer && *size)) return kqpipp::kBadArguments;
    Lock lock(&m_lock);
    for (;;) {
        if (m_cancelPending) {
            m_cancelPending = false;
            *requestId = 0;
            *size = 0;
            return KQP_E_CANCELLED;
        }
        if (!m_replies.empty()) {
            Reply& r = m_replies.front();
            *requestId = r.requestId;
            if (r.bytes.size() > *size) {
                // The reply stays first until it is fetched with room for it.
                *size = static_cast<uint32_t>(r.bytes.size());
                return KQP_E_BUFFER_TOO_SMALL;
            }
            if (!r.bytes.empty()) std::memcpy(buffer, r.bytes.data(), r.bytes.size());
            *size = static_cast<uint32_t>(r.bytes.size());
            int32_t result = r.result;
            m_replies.pop_front();
            --m_outstanding;
            return result;
        }
        SleepConditionVariableCS(&m_replyReady, &m_lock, INFINITE);
    }
}

void Provider::Cancel() {
    Lock lock(&m_lock);
    m_cancelPending = true;
    // Work in flight sees its flag and stops; new work gets a fresh one.
    m_cancel->store(true);
    try {
        m_cancel = std::make_shared<std::atomic<bool>>(false);
    } catch (const std::bad_alloc&) {
        // Without memory for a new flag, later work is cancelled at once too.
    }
    m_outstanding -= static_cast<unsigned>(m_jobs.size() + m_replies.size());
    m_jobs.clear();
    m_replies.clear();
    WakeAllConditionVariable(&m_replyReady);
}

}  // namespace kqipp
