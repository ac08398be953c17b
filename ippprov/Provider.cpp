/*
 * Turns the port provider's calls into queued work that a small pool of threads carries out
 * against IPP printers. GetConnectInfo picks and probes a printer's URL and remembers its format
 * and pins; Submit queues a request for that URL; a worker takes it with NextWork, runs it without
 * the lock and hands it to Finish, which stores a reply or queues the job's next status question.
 * Receive hands replies out and Cancel drops everything. m_lock guards the queues, tables, replies
 * and counters. A request counts in m_outstanding from Submit until its reply is fetched or
 * dropped.
 */
#include "Provider.h"

#include "IppExchange.h"
#include "KQPIPP.h"
#include "KQProvider.h"
#include "AsciiCase.h"
#include "KqAssert.h"
#include "PrinterLink.h"
#include "PinnedWorker.h"
#include "PrinterLookup.h"
#include "ProviderTexts.h"
#include "ProviderTrace.h"

#include <cstring>
#include <new>
#include <string_view>

namespace kqipp {

static_assert(kCancelledResult == KQP_E_CANCELLED, "the codec's cancel is the interface's");

namespace {

// A worker for every request that may be in flight, and one more that
// answers the requests whose time-out passes while they wait: no printer
// takes the workers of another.
constexpr unsigned kMaxWorkers = kqpipp::kMaxOutstanding + 1;
// An idle worker ends after this long, so a stopped device leaves none
// behind; the last one stays while connections are kept, to close them.
constexpr DWORD kWorkerIdleMs = 2000;
constexpr size_t kMaxFormats = 256;
constexpr size_t kMaxPrinters = 256;
constexpr int32_t kMaxSendBytes = 64 * 1024 * 1024;
constexpr std::string_view kConnectPrefix = KQP_CONNECT_PREFIX;
constexpr size_t kMaxPrinterName = 255;

// Connect failures: the printer is not there, so a send goes no further.
bool NotReached(NetOutcome n) {
    // Trust failures and a cancel belong here too: in these cases too, sending the document after
    // the failed question would be pointless.
    return n == NetOutcome::NoAddress || n == NetOutcome::Refused || n == NetOutcome::ConnectTimeout ||
           n == NetOutcome::TlsFailed || n == NetOutcome::Untrusted || n == NetOutcome::Cancelled;
}

// A refusal the notification carries: the printer answered the Print-Job
// well, with an error status of its own.
bool Refused(const ExchangeOutcome& o) {
    // Every layer must have succeeded before the IPP status is believed: network, HTTP, parsing
    // and the matching request id. A status that ProviderResult maps to some other code is left to
    // that code.
    return o.net == NetOutcome::Ok && o.httpDone && o.httpStatus == 200 && o.parse == ParseResult::Ok &&
           o.requestIdMatches && o.ippStatus >= kqpipp::kFirstRefusal && ProviderResult(o) == kqpipp::kIppError;
}

// Part of the key in LinkFor, so the same printer with different pins gets a link of its own.
// Without pins the text is empty.
std::string PinsText(const PinList& pins) {
    std::string text;
    for (const Fingerprint& f : pins) text += "|" + FingerprintText(f);
    return text;
}

// This and the next two give the request builders one common signature, so that Ask can take any
// of them as a plain function pointer.
std::vector<uint8_t> DeviceIdAsk(const std::string& uri, uint32_t id, const Requester& who) {
    return DeviceIdRequest(uri, id, who);
}
std::vector<uint8_t> StatusAsk(const std::string& uri, uint32_t id, const Requester& who) {
    return StatusRequest(uri, id, who);
}
std::vector<uint8_t> FactsAsk(const std::string& uri, uint32_t id, const Requester& who) {
    return JobFactsRequest(uri, id, who);
}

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

}  // namespace

Provider::Provider() : m_cancel(std::make_shared<std::atomic<bool>>(false)) {}

// The map is moved into a heap object that is never deleted, so the destructors of the links do
// not run.
Provider::~Provider() {
    // Links are left only when the process ends with work in flight: the
    // system has ended the workers then, and Winsock and SChannel may be gone
    // before this library, so what the links hold is not touched.
    if (!m_links.empty()) new (std::nothrow) LinkMap(std::move(m_links));
}

// The file and the requester are read before the lock is taken, so slow disk access does not hold
// up workers. Clearing m_cancelPending keeps a cancel from before this call from ending the next
// Receive.
void Provider::Bind() {
    std::string problem;
    Settings settings = LoadSettings(&problem);
    if (!problem.empty()) KQIPP_TRACE(texts::kMappingFile, problem);
    const Requester who = CurrentRequester();
    auto held = m_lock.Lock();
    m_settings = settings;
    m_requester = who;
    m_cancelPending = false;
}

// The key is the address text exactly as GetConnectInfo wrote it; the same URL spelled differently
// finds nothing and gives an empty format. The result is a copy, since the table may change once
// the lock is let go.
std::string Provider::FormatFor(const std::string& address) {
    auto held = m_lock.Lock();
    auto it = m_formats.find(address);
    return it == m_formats.end() ? std::string() : it->second;
}

PinList Provider::PinsFor(const std::string& address) {
    auto held = m_lock.Lock();
    auto it = m_pins.find(address);
    return it == m_pins.end() ? PinList() : it->second;
}

int32_t Provider::GetConnectInfo(const char* name, char* address, void* channels) {
    if (!name || !address || !channels) return kqpipp::kBadArguments;
    // The cut leaves one character more than the longest valid name even after the prefix is
    // removed, so an overlong name is refused below and not shortened to another printer's.
    std::string printer(name, strnlen(name, kConnectPrefix.size() + kMaxPrinterName + 1));
    if (kq::StartsWithNoCase(printer, kConnectPrefix)) printer.erase(0, kConnectPrefix.size());
    if (printer.empty() || printer.size() > kMaxPrinterName) return kqpipp::kUnknownPrinter;

    std::string problem;
    // Read again on each call, so an edited mapping file takes effect at the next connect without
    // a new Bind.
    Settings settings = LoadSettings(&problem);
    if (!problem.empty()) KQIPP_TRACE(texts::kMappingFile, problem);
    const PrinterEntry* entry = settings.Find(printer);

    // The spooler's port name first; a port that is no URL at all (LPT1:)
    // leaves the choice to the mapping file.
    std::string uriText = SpoolerPort(printer);
    PrinterUri uri;
    UriResult parsed = uriText.empty() ? UriResult::NotUrl : ParsePrinterUri(uriText, &uri);
    // Only a port that is no URL, or no port at all, falls back to the mapping file. A URL that is
    // malformed, refused or too long ends the call, even if the file has a good entry.
    if (parsed == UriResult::NotUrl && entry && !entry->uri.empty()) {
        uriText = entry->uri;
        parsed = ParsePrinterUri(uriText, &uri);
    }
    if (parsed != UriResult::Ok) {
        KQIPP_TRACE(texts::kConnectInfo, printer, uriText.empty() ? "no URL" : UriProblem(parsed));
        return kqpipp::kUnknownPrinter;
    }
    const PinList pins = entry ? entry->pins : PinList();
    // The probe has a flag of its own that nobody sets: Cancel does not stop it, only its time-out
    // does. It runs without the lock, so other requests go on meanwhile.
    const std::atomic<bool> never(false);
    ExchangeOutcome probe;
    probe.net = Probe(uri, pins, settings.connectTimeoutMs, never, &probe.detail);
    if (probe.net != NetOutcome::Ok) {
        KQIPP_TRACE(texts::kConnectInfo, printer, DescribeOutcome(probe));
        return probe.net == NetOutcome::Untrusted ? kqpipp::kNotTrusted : kqpipp::kNotReachable;
    }

    std::memcpy(address, uriText.c_str(), uriText.size() + 1);
    const uint32_t channel = kqpipp::kChannel;
    // The caller's buffer takes eight bytes: the channel in four, then the mode and the port in
    // two each. They are copied with memcpy because the untyped pointer promises no alignment.
    const uint16_t values[2] = {kqpipp::kChannelMode, uri.port};
    std::memcpy(channels, &channel, sizeof channel);
    std::memcpy(static_cast<char*>(channels) + sizeof channel, values, sizeof values);

    auto held = m_lock.Lock();
    m_settings = settings;
    // A full table is emptied as a whole when a new address arrives; an address already in it is
    // just overwritten. A forgotten address has no format of its own until its next
    // GetConnectInfo.
    if (m_formats.size() >= kMaxFormats && !m_formats.count(uriText)) m_formats.clear();
    m_formats[uriText] = entry && !entry->format.empty() ? entry->format : std::string();
    if (m_pins.size() >= kMaxFormats && !m_pins.count(uriText)) m_pins.clear();
    // An address whose entry no longer lists pins must lose the old ones, or later requests would
    // still be held to them.
    if (pins.empty())
        m_pins.erase(uriText);
    else
        m_pins[uriText] = pins;
    return 1;
}

// Checks, parsing and the copy of the document come before the lock, because a copy of up to 64 MB
// would stall the workers. FormatFor and PinsFor take the lock themselves, so they too must be
// called before it is held here.
int32_t Provider::Submit(Kind kind, uint32_t requestId, const char* address, const void* data, int32_t length) {
    if (!address) return kqpipp::kBadArguments;
    if (kind == Kind::Send && (length < 0 || length > kMaxSendBytes || (length > 0 && !data)))
        return kqpipp::kBadArguments;
    std::string text(address, strnlen(address, kqpipp::kMaxUri + 1));
    Work work;
    UriResult parsed = ParsePrinterUri(text, &work.uri);
    if (parsed != UriResult::Ok) {
        KQIPP_TRACE(texts::kRequestAddress, requestId, UriProblem(parsed));
        return kqpipp::kUnknownPrinter;
    }
    work.kind = kind;
    work.requestIds.push_back(requestId);
    work.printer = work.uri.Key();
    work.format = FormatFor(text);
    work.pins = PinsFor(text);
    if (kind == Kind::Send && length > 0) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        try {
            work.data.assign(bytes, bytes + length);
        } catch (const std::bad_alloc&) {
            return kqpipp::kNoResources;
        }
    }

    auto held = m_lock.Lock();
    // Replies not yet fetched count as well, so a caller that never calls Receive is stopped here
    // and cannot pile up replies without end.
    if (m_outstanding >= kqpipp::kMaxOutstanding) {
        KQIPP_TRACE(texts::kRequestTooMany, requestId, m_outstanding);
        return kqpipp::kTooManyRequests;
    }
    work.limits.connectMs = m_settings.connectTimeoutMs;
    work.limits.ioMs = m_settings.ioTimeoutMs;
    work.limits.requestMs = m_settings.requestTimeoutMs;
    // The shorter of the two bounds applies: with a status time-out of 5000 and a request time-out
    // of 3000, a status request gets 3000 ms.
    work.statusMs = m_settings.statusTimeoutMs < m_settings.requestTimeoutMs ? m_settings.statusTimeoutMs
                                                                              : m_settings.requestTimeoutMs;
    work.keepMs = m_settings.keepAliveMs;
    work.followMs = m_settings.jobFollowMs;
    // The time runs from here, not from the start of the exchange, so waiting behind other
    // requests uses it up too.
    work.deadline = GetTickCount64() + (kind == Kind::Send ? work.limits.requestMs : work.statusMs);
    // The work shares the flag current at this moment. Cancel sets that flag and installs another,
    // so a later request is not touched by an earlier cancel.
    work.cancel = m_cancel;
    work.requester = m_requester;

    QueuedWork queued;
    queued.ticket = ++m_nextTicket;
    queued.printer = work.printer;
    queued.shareable = kind == Kind::Status;
    queued.deadlineMs = work.deadline;
    try {
        const uint64_t joined = m_queues.Add(queued);
        // A status request may join one that already waits. Only its id is added there and its own
        // work is dropped: if 9 joins 7, one exchange answers both with the same bytes, yet both
        // count in m_outstanding.
        if (joined != queued.ticket) {
            auto waiting = m_work.find(joined);
            KQ_ASSERT(waiting != m_work.end());
            waiting->second.requestIds.push_back(requestId);
        } else if (!m_work.emplace(queued.ticket, std::move(work)).second) {
            return kqpipp::kNoResources;
        }
        ++m_outstanding;
        // A failed start matters only when no worker exists, since otherwise a running one gets to
        // the request later. Clearing everything then removes just this request, because a worker
        // leaves only when nothing waits.
        if (joined == queued.ticket && m_idleWorkers == 0 && m_workers < kMaxWorkers && !StartWorker() &&
            m_workers == 0) {
            // No thread at all to run it: it is taken back.
            m_queues.ClearWaiting();
            m_work.clear();
            --m_outstanding;
            KQIPP_TRACE(texts::kRequestNoWorker, requestId);
            return kqpipp::kNoResources;
        }
    } catch (const std::bad_alloc&) {
        return kqpipp::kNoResources;
    }
    m_jobReady.WakeOne();
    return 0;
}

// Call with m_lock held. The new thread needs the same lock before it looks at m_workers, so it
// cannot see the count before it is raised.
bool Provider::StartWorker() {
    if (!StartPinned<Provider, &Provider::WorkerMain>(this)) return false;
    ++m_workers;
    return true;
}

// The loop is a function of its own so that its locals are destroyed before LeavePinned, which
// ends the thread without returning and would skip their destructors.
void Provider::WorkerMain() {
    WorkerLoop();
    LeavePinned();
}

// The lock is held to pick work and to finish it, but not during Run, which may wait on the
// network for long. Running out of memory in Run becomes a result, so the request is still
// answered and its place in the queue freed.
void Provider::WorkerLoop() {
    ULONGLONG busy = GetTickCount64();  // when this worker last had work
    for (;;) {
        LinkMap closing;  // declared first: the links close after the lock is let go
        QueuedWork next;
        Work work;
        {
            auto held = m_lock.Lock();
            if (!NextWork(held, busy, &next, &work, &closing)) return;
        }

        Outcome out;
        try {
            out = Run(work);
        } catch (const std::bad_alloc&) {
            out = Outcome();
            out.result = kqpipp::kNoResources;
        }

        auto held = m_lock.Lock();
        Finish(next, std::move(work), std::move(out));
        busy = GetTickCount64();
    }
}

// Call with m_lock held; the wait releases it for a time, so everything is looked at afresh on
// each round. True hands over the work; false means the caller must end, and it is already taken
// out of m_workers.
bool Provider::NextWork(kq::CLock::Held& held, ULONGLONG busy, QueuedWork* next, Work* work, LinkMap* closing) {
    for (;;) {
        ULONGLONG now = GetTickCount64();
        // Comes before the pick, so that a free worker answers requests whose time ran out behind
        // a busy printer.
        AnswerExpired(now);
        if (m_queues.Next(now, next)) {
            auto it = m_work.find(next->ticket);
            KQ_ASSERT(it != m_work.end());
            *work = std::move(it->second);
            // From here the worker alone owns the work. Cancel no longer finds it in m_work, so
            // its ids are left for Finish to count.
            m_work.erase(it);
            // Whatever still waits has a worker to run it or to answer it.
            if (m_queues.Waiting() > 0 && m_idleWorkers == 0 && m_workers < kMaxWorkers) StartWorker();
            return true;
        }

        DWORD waitMs = kWorkerIdleMs;
        const uint64_t wake = m_queues.WakeMs();
        // The wait ends at the queue's next event or after the idle time, whichever is first: an
        // event 500 ms away gives 500, one 5000 ms away gives 2000, and one already past gives 0.
        if (wake != kNever) waitMs = wake <= now ? 0 : static_cast<DWORD>(wake - now < waitMs ? wake - now : waitMs);
        if (m_queues.Waiting() == 0 && now - busy >= kWorkerIdleMs) {
            // A worker may also go while another one is running something, because that one comes
            // back here and takes over the role of the last.
            if (m_workers > 1 || m_queues.Running() > 0) {
                --m_workers;
                return false;
            }
            // The last worker: it closes the kept connections as their idle
            // time passes, and goes when none is left.
            uint32_t keptMs = 0;
            if (CloseIdleConnections(&keptMs) == 0) {
                closing->swap(m_links);
                --m_workers;
                return false;
            }
            // One millisecond is added so that the connection is past its idle time at the next
            // look: 300 ms left gives a wait of 301, while 5000 stays at the 2000 of the idle
            // time.
            waitMs = keptMs < waitMs ? keptMs + 1 : waitMs;
        }
        // The count covers just the wait, under the lock, so a nonzero value tells Submit that a
        // thread is there to be woken and none need be started.
        ++m_idleWorkers;
        (void)m_jobReady.Wait(held, waitMs);
        --m_idleWorkers;
    }
}

// Call with m_lock held. The queue's place is freed first in every case; then the work is dropped,
// queued again or answered.
void Provider::Finish(const QueuedWork& next, Work&& work, Outcome&& out) {
    m_queues.Finished(next);
    if (work.cancel->load()) {
        // Cancel has subtracted only what was waiting, so running work gives back its own ids here
        // and stores no reply.
        m_outstanding -= static_cast<unsigned>(work.requestIds.size());
    } else if (!out.done) {
        QueuedWork again;
        again.ticket = ++m_nextTicket;
        again.printer = work.printer;
        again.dueMs = out.dueMs;
        // The deadline lies past the end of following, so that a last question due at that end can
        // still wait for the printer. With followUntil at 100000 and statusMs at 5000 the work
        // expires at 105000. The ids stay in m_outstanding throughout.
        again.deadlineMs = work.followUntil + work.statusMs;
        try {
            m_work.emplace(again.ticket, std::move(work));
            m_queues.Add(again);
        } catch (const std::bad_alloc&) {
            auto lost = m_work.find(again.ticket);
            if (lost != m_work.end()) {
                Deliver(lost->second, kqpipp::kNoResources, std::vector<uint8_t>());
                m_work.erase(lost);
            }
        }
    } else {
        Deliver(work, out.result, out.bytes);
    }
    // A place of that printer is free for the next of its requests.
    m_jobReady.WakeOne();
}

// Call with m_lock held. Returns how many connections stay open and the shortest time until one is
// due: links with 900 and 400 ms left give 400. With none kept by any link, *nextMs can stay
// UINT32_MAX.
size_t Provider::CloseIdleConnections(uint32_t* nextMs) {
    size_t kept = 0;
    uint32_t next = UINT32_MAX;
    for (auto& entry : m_links) {
        uint32_t due = UINT32_MAX;
        kept += entry.second->CloseIdle(m_settings.keepAliveMs, &due);
        if (due < next) next = due;
    }
    *nextMs = next;
    return kept;
}

// Takes the lock itself, so it must not be held by the caller. The returned pointer raises the use
// count, which keeps a link from being dropped while a request uses it. If all links are in use,
// the map grows past kMaxPrinters.
std::shared_ptr<PrinterLink> Provider::LinkFor(const Work& w) {
    const std::string key = w.printer + PinsText(w.pins);
    auto held = m_lock.Lock();
    auto it = m_links.find(key);
    if (it != m_links.end()) return it->second;
    if (m_links.size() >= kMaxPrinters) {
        // Links no request uses any more go first.
        for (auto l = m_links.begin(); l != m_links.end();)
            l = l->second.use_count() == 1 ? m_links.erase(l) : std::next(l);
    }
    std::shared_ptr<PrinterLink> link = std::make_shared<PrinterLink>(w.uri, w.pins);
    m_links[key] = link;
    return link;
}

void Provider::TraceFailure(const Work& w, uint16_t operation, const ExchangeOutcome& o, const Response& response) {
    kqipp::TraceFailure(w.requestIds.front(), operation, w.uri.IppUri(), o, response);
}

// Only the first id is traced, even when several status requests share the work.
void Provider::TraceFailure(const Work& w, uint16_t operation, const std::string& cause) {
    KQIPP_TRACE(texts::kRequestFailed, w.requestIds.front(), OperationName(operation) + " " + w.uri.IppUri() + ": " + cause);
}

ExchangeOutcome Provider::Ask(const Work& w, PrinterLink& link, uint16_t operation,
                              std::vector<uint8_t> (*build)(const std::string&, uint32_t, const Requester&),
                              const Deadline& deadline,
                              Response* response) {
    // IPP request ids run from 1 to 0x7FFFFFFF. The mask keeps the number in that range, and a
    // counter of 0x80000000, which masks to 0, is sent as 1.
    uint32_t ippId = (m_nextIppId.fetch_add(1) + 1) & 0x7FFFFFFFu;
    if (ippId == 0) ippId = 1;
    IppCall call;
    const Requester& who = w.requester;
    // The builder refers to the requester inside the work, which outlives the call, so no copy is
    // needed.
    call.build = [build, ippId, &who](const std::string& uri) { return build(uri, ippId, who); };
    call.ippRequestId = ippId;
    ExchangeOutcome o = link.Call(call, w.limits, deadline, w.keepMs, *w.cancel, response);
    if (ProviderResult(o) != 0 && o.net != NetOutcome::Cancelled) TraceFailure(w, operation, o, *response);
    return o;
}

// Called without the lock. Device id and status take one exchange; a send starts with RunSend and
// then comes back here for each question about its job, told apart by the step.
Provider::Outcome Provider::Run(Work& w) {
    std::shared_ptr<PrinterLink> link = LinkFor(w);
    if (w.kind == Kind::Send) return w.step == Step::Ask ? RunSend(w, *link) : RunFollow(w, *link);
    Outcome out;
    Response response;
    const bool status = w.kind == Kind::Status;
    ExchangeOutcome o = Ask(w, *link, kOpGetPrinterAttributes, status ? StatusAsk : DeviceIdAsk, Deadline::At(w.deadline), &response);
    out.result = ProviderResult(o);
    if (out.result != 0) return out;
    const std::string text = status ? StatusText(response) : DeviceIdText(response);
    out.bytes.assign(text.begin(), text.end());
    // The device passes reply bytes on only under a positive result.
    out.result = static_cast<int32_t>(out.bytes.size());
    return out;
}

// Asks the printer for its facts unless they are cached, sends the document, then either answers
// or sets the work up for following. The question and the send share one deadline, so a slow first
// answer leaves less time for the document.
Provider::Outcome Provider::RunSend(Work& w, PrinterLink& link) {
    Outcome out;
    const Deadline deadline = Deadline::At(w.deadline);
    PrinterJobFacts facts;
    bool known = false;
    {
        auto held = m_lock.Lock();
        auto it = m_facts.find(w.printer);
        if (it != m_facts.end()) {
            facts = it->second;
            known = true;
        }
    }
    if (!known) {
        Response response;
        ExchangeOutcome o = Ask(w, link, kOpGetPrinterAttributes, FactsAsk, deadline, &response);
        const int32_t result = ProviderResult(o);
        if (result == 0) {
            facts = JobFactsOf(response);
            known = true;
            auto held = m_lock.Lock();
            if (m_facts.size() >= kMaxPrinters) m_facts.clear();
            m_facts[w.printer] = facts;
        } else if (NotReached(o.net)) {
            out.result = result;
            return out;
        }
        // Another failure: the Print-Job says more than the question did.
    }
    // Drops the cached facts after a refusal or failure, so the next send asks the printer again
    // and does not act on an old answer. It takes the lock, so it must not be called with it held.
    auto forget = [&] {
        auto held = m_lock.Lock();
        m_facts.erase(w.printer);
    };

    JobNotice& notice = w.notice;
    // Only a clear no stops the job here; a printer that does not say whether it accepts jobs is
    // sent the document.
    if (known && facts.acceptingKnown && !facts.accepting) {
        forget();
        notice.ippStatus = kStatusNotAcceptingJobs;
        notice.message = facts.stateMessage.empty() ? "not accepting jobs" : facts.stateMessage;
        TraceFailure(w, kOpPrintJob, "not sent: the printer is not accepting jobs");
        out.bytes = JobNoticeBytes(notice);
        out.result = kStatusNotAcceptingJobs;
        return out;
    }

    const std::string format = ChooseFormat(w.format, facts);
    const std::string jobName = "eKQ request " + std::to_string(w.requestIds.front());
    uint32_t ippId = (m_nextIppId.fetch_add(1) + 1) & 0x7FFFFFFFu;
    if (ippId == 0) ippId = 1;
    IppCall call;
    call.build = [&](const std::string& uri) { return PrintJobRequest(uri, ippId, w.requester, format, jobName); };
    call.document = w.data.data();
    call.documentLength = w.data.size();
    call.ippRequestId = ippId;
    // A Print-Job is not repeatable without harm: a second one could print the document twice.
    call.idempotent = false;
    Response response;
    ExchangeOutcome o = link.Call(call, w.limits, deadline, w.keepMs, *w.cancel, &response);
    out.result = ProviderResult(o);
    if (out.result != 0) {
        forget();
        if (o.net != NetOutcome::Cancelled) TraceFailure(w, kOpPrintJob, o, response);
        // Only a refusal by the printer itself becomes a notice with a positive result; other
        // failures return their code without bytes.
        if (!Refused(o)) return out;
        notice.ippStatus = o.ippStatus;
        notice.message = StatusMessage(response);
        // The count is all or nothing: a document sent in part is reported as 0.
        notice.bytesSent = o.sentAll ? static_cast<uint32_t>(w.data.size()) : 0;
        out.bytes = JobNoticeBytes(notice);
        out.result = o.ippStatus;
        return out;
    }
    UpdateJob(response, &notice.job);
    notice.ippStatus = o.ippStatus;
    notice.message = StatusMessage(response);
    notice.bytesSent = static_cast<uint32_t>(w.data.size());
    // Swapping with an empty vector gives the memory back, which clear() need not do. The call
    // that reads the document is over, and following needs only the job id.
    std::vector<uint8_t>().swap(w.data);
    // Following needs a time to follow for, a job id to ask about and a job that has not ended
    // already.
    if (w.followMs > 0 && notice.job.jobId > 0 && !JobEnded(notice.job.state)) {
        const ULONGLONG now = GetTickCount64();
        w.step = Step::Follow;
        w.followUntil = now + w.followMs;
        out.done = false;
        // Each step is cut off at the bound, so the last question falls on the bound itself. The
        // work goes back to the queue meanwhile and no thread sleeps on it.
        out.dueMs = now + kqpipp::kFollowStepMs < w.followUntil ? now + kqpipp::kFollowStepMs : w.followUntil;
        return out;
    }
    notice.followed = JobEnded(notice.job.state) ? kqpipp::kJobEnded : kqpipp::kNotFollowed;
    out.bytes = JobNoticeBytes(notice);
    out.result = kqpipp::kJobTaken;
    return out;
}

// Asks once about the job and decides whether to ask again. Each round is a separate run from the
// queue, so other requests get their turn between questions.
Provider::Outcome Provider::RunFollow(Work& w, PrinterLink& link) {
    Outcome out;
    JobNotice& notice = w.notice;
    uint32_t ippId = (m_nextIppId.fetch_add(1) + 1) & 0x7FFFFFFFu;
    if (ippId == 0) ippId = 1;
    const int32_t jobId = notice.job.jobId;
    IppCall call;
    const Requester& who = w.requester;
    call.build = [ippId, jobId, &who](const std::string& uri) { return JobStateRequest(uri, ippId, who, jobId); };
    call.ippRequestId = ippId;
    Response response;
    // Each question gets a new time-out of its own; the deadline in the work belonged to the
    // sending and may have passed by now.
    ExchangeOutcome o = link.Call(call, w.limits, Deadline(w.statusMs), w.keepMs, *w.cancel, &response);
    const int32_t result = ProviderResult(o);
    const ULONGLONG now = GetTickCount64();
    if (result == 0) {
        UpdateJob(response, &notice.job);
        notice.followed = JobEnded(notice.job.state) ? kqpipp::kJobEnded
                          : now >= w.followUntil     ? kqpipp::kBoundPassed
                                                     : kqpipp::kNotFollowed;
    } else if (result == kqpipp::kBusy) {
        // A busy printer has not lost the job, so it is asked again until the bound.
        notice.followed = now >= w.followUntil ? kqpipp::kBoundPassed : kqpipp::kNotFollowed;
    } else {
        if (o.net != NetOutcome::Cancelled) TraceFailure(w, kOpGetJobAttributes, o, response);
        notice.followed = kqpipp::kFollowLost;
    }
    if (notice.followed == kqpipp::kNotFollowed) {
        out.done = false;
        out.dueMs = now + kqpipp::kFollowStepMs < w.followUntil ? now + kqpipp::kFollowStepMs : w.followUntil;
        return out;
    }
    out.bytes = JobNoticeBytes(notice);
    // Even if following failed, the result stays that the job was taken, since the printer had
    // accepted it; notice.followed tells how the watch ended.
    out.result = kqpipp::kJobTaken;
    return out;
}

// Call with m_lock held. Each joined request gets its own copy of the bytes. If there is no memory
// for one, its id leaves m_outstanding here, as no Receive will ever fetch it.
void Provider::Deliver(const Work& w, int32_t result, const std::vector<uint8_t>& bytes) {
    for (uint32_t id : w.requestIds) {
        try {
            m_replies.push_back(Reply{id, result, bytes});
            m_replyReady.WakeOne();
        } catch (const std::bad_alloc&) {
            KQIPP_TRACE(texts::kReplyNoMemory, id);
            --m_outstanding;
        }
    }
}

// Call with m_lock held. A job being followed was already accepted, so it is reported as taken
// with the last known state; any other request never reached the printer from the queue and gets
// an error.
void Provider::AnswerExpired(ULONGLONG now) {
    for (uint64_t ticket : m_queues.TakeExpired(now)) {
        auto it = m_work.find(ticket);
        KQ_ASSERT(it != m_work.end());
        if (it == m_work.end()) continue;
        Work& w = it->second;
        if (w.kind == Kind::Send && w.step == Step::Follow) {
            // The printer was busy with other requests until the bound passed.
            w.notice.followed = kqpipp::kBoundPassed;
            Deliver(w, kqpipp::kJobTaken, JobNoticeBytes(w.notice));
        } else {
            TraceFailure(w, w.kind == Kind::Send ? kOpPrintJob : kOpGetPrinterAttributes,
                         "timed out waiting for the printer's other requests");
            Deliver(w, kqpipp::kPortError, std::vector<uint8_t>());
        }
        m_work.erase(it);
    }
}

int32_t Provider::Receive(uint32_t* requestId, void* buffer, uint32_t* size) {
    // A null buffer is allowed with a size of 0, which lets a caller ask for the size of the next
    // reply.
    if (!requestId || !size || (!buffer && *size)) return kqpipp::kBadArguments;
    auto held = m_lock.Lock();
    for (;;) {
        // A cancel goes before replies and is used up by the first Receive that sees it; others
        // that were woken go back to waiting.
        if (m_cancelPending) {
            m_cancelPending = false;
            *requestId = 0;
            *size = 0;
            return KQP_E_CANCELLED;
        }
        if (!m_replies.empty()) {
            Reply& r = m_replies.front();
            *requestId = r.requestId;
            // With 256 bytes of room for a reply of 300, *size becomes 300 and *requestId is
            // already set, so the caller can fetch the same reply with a larger buffer.
            if (r.bytes.size() > *size) {
                // The reply stays first until it is fetched with room for it.
                *size = static_cast<uint32_t>(r.bytes.size());
                return KQP_E_BUFFER_TOO_SMALL;
            }
            if (!r.bytes.empty()) std::memcpy(buffer, r.bytes.data(), r.bytes.size());
            *size = static_cast<uint32_t>(r.bytes.size());
            int32_t result = r.result;
            m_replies.pop_front();
            // Only now is the place free for another Submit; a reply that did not fit keeps its
            // place.
            --m_outstanding;
            return result;
        }
        (void)m_replyReady.Wait(held, INFINITE);
    }
}

void Provider::Cancel() {
    auto held = m_lock.Lock();
    m_cancelPending = true;
    // Work in flight sees its flag and stops; new work gets a fresh one.
    m_cancel->store(true);
    try {
        m_cancel = std::make_shared<std::atomic<bool>>(false);
    } catch (const std::bad_alloc&) {
        // Without memory for a new flag, later work is cancelled at once too.
    }
    // Counted before the containers are emptied, by ids and not by entries: two works with 1 and 3
    // ids and two replies give back 6. Running work is not in m_work and is subtracted in Finish.
    for (const auto& entry : m_work) m_outstanding -= static_cast<unsigned>(entry.second.requestIds.size());
    m_outstanding -= static_cast<unsigned>(m_replies.size());
    m_work.clear();
    m_queues.ClearWaiting();
    m_replies.clear();
    // An idle time of 0 makes every idle connection due at once.
    for (auto& entry : m_links) entry.second->CloseIdle(0);
    m_replyReady.WakeAll();
    m_jobReady.WakeAll();
}

}  // namespace kqipp
