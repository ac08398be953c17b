#include "CallKQPLPT.h"

#include "Backoff.h"
#include "CommandTable.h"
#include "ProviderSetting.h"
#include "RecordPost.h"
#include "Request.h"
#include "ReturnCode.h"
#include "DeviceTexts.h"
#include "Trace.h"

#include <cstring>
#include <memory>

namespace {

// Pauses of the reply thread while the provider keeps offering what cannot
// be taken (a reply too large to fetch, a -6 nobody asked for).
const uint32_t kFirstPauseMs = 10;
const uint32_t kMostPauseMs = 1000;
// The pause while no record can be had for a reply.
const uint32_t kNoMemoryPauseMs = 50;
// Bounds on the provider's table values: the buffers below are sized by them.
const int32_t kMaxAddressSize = 64 * 1024;
const int32_t kMaxChannelCapacity = 64 * 1024;
using kqdev::CallGuard;
using kqdev::kNoConnectInfo;
// Each operation's guard stands in the row of its command.
constexpr const CallGuard& kConnectInfoGuard = kqdev::kConnectInfoGuard;
constexpr const CallGuard& kDeviceIdGuard = kqdev::Command<ekq::CMD_DEVICEID>().guard;
constexpr const CallGuard& kStatusGuard = kqdev::Command<ekq::CMD_STATUS>().guard;
constexpr const CallGuard& kSendGuard = kqdev::Command<ekq::CMD_SEND>().guard;

// True when the operation may go to the provider; otherwise it is traced and
// a record there is left with its failure.
bool Callable(CRequest* record, bool loaded, const CallGuard& guard) {
    if (!record) {
        KQTRACE_ROW(KQ_CAT_LIB, guard.noRecord, 0u);
        return false;
    }
    if (!loaded) {
        KQTRACE_ROW(KQ_CAT_LIB, guard.notLoaded, record->requestId);
        record->providerReturn = guard.notLoadedReturn;
        return false;
    }
    return true;
}

} // namespace

// The library is freed by Shutdown once its reply thread has ended; never
// here, which runs from the static destructors under the loader lock.
CCallKQPLPT::~CCallKQPLPT() {
    (void)m_module.Release();
    m_providerInfo = nullptr;
}

KqResult CCallKQPLPT::ReadProviderPath(char* buffer, DWORD size) {
    char folder[MAX_PATH];
    ThisModuleFolder(folder, sizeof folder);
    return ReadProviderSetting(SystemRegistry(), folder, buffer, size);
}

KqResult CCallKQPLPT::Load() {
    char path[MAX_PATH] = {};
    if (!ReadProviderPath(path, sizeof path)) return KQ_FAILED;
    m_module.Reset(LoadProviderLibrary(path));
    if (!m_module) return KQ_FAILED;
    auto entry = reinterpret_cast<KQP_GetProviderInfo>(
        reinterpret_cast<void*>(GetProcAddress(m_module.Get(), KQP_ENTRY_NAME)));
    if (!entry) return KQ_FAILED;
    ProviderInfo* info = nullptr;
    if (entry(&info) != KQP_OK || !info) return KQ_FAILED;
    // The record comes from another party: check what the buffers and calls
    // below depend on before trusting it.
    if (info->addressSize <= 0 || info->addressSize > kMaxAddressSize || info->channelCapacity < 0 ||
        info->channelCapacity > kMaxChannelCapacity || !info->GetConnectInfo || !info->DeviceIDRequest ||
        !info->Send || !info->StatusRequest || !info->KQPReceive || !info->ReceiveCancel) {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kProviderInvalid);
        return KQ_FAILED;
    }
    m_ops = *info;
    m_providerInfo = info;
    m_channelCapacity = info->channelCapacity;
    m_addressSize = info->addressSize;
    return KQ_DONE;
}

KqResult CCallKQPLPT::Initialize(DWORD postThreadId) {
    if (!Load()) {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kProviderNotLoaded);
        return KQ_FAILED;
    }
    m_postThreadId = postThreadId;
    const bool stoppable = m_stopEvent.Handle() || m_stopEvent.Create(nullptr, TRUE, FALSE, nullptr) != OBJECT_NONE;
    if (!stoppable || !m_replyThread.Start<CCallKQPLPT, &CCallKQPLPT::RunReplyThread>(this)) {
        // Requests could be handed over but no reply would ever come back.
        KQTRACE(KQ_CAT_LIB, kqdev::text::kReplyThreadNotStarted);
        return KQ_FAILED;
    }
    return KQ_DONE;
}

void CCallKQPLPT::RunReplyThread() {
    KQTRACE(KQ_CAT_LIB, kqdev::text::kReplyThreadHandlerIn);
    KQTRACE(KQ_CAT_LIB, kqdev::text::kReplyThreadIn);
    CBackoff pause(kFirstPauseMs, kMostPauseMs);
    CBackoff noMemory(kNoMemoryPauseMs, kNoMemoryPauseMs);
    for (;;) {
        std::unique_ptr<CRequest> record = NewRequest();
        if (!record) {
            // Nothing to post: RECEIVE_THREAD must never see a null record.
            // The reply stays with the provider until memory comes back.
            Receive(nullptr);
            if (WaitForSingleObject(m_stopEvent.Handle(), noMemory.Next()) == WAIT_OBJECT_0 && m_stopping) break;
            continue;
        }
        // While the provider keeps answering wrongly, the pass's own lines
        // share the budget of the lines about its faults.
        const bool faulty = !pause.Fresh();
        Pass pass;
        if (m_owesFailure) {
            // Owed from the last pass: answered before the provider is asked again.
            m_owesFailure = false;
            record->providerReturn = KQP_E_BUFFER_TOO_SMALL;
            record->requestId = m_owedFailure;
            pass = Pass{Action::Post, Pause::Keep};
        } else {
            if (!faulty || FaultLine()) KQTRACE(KQ_CAT_LIB, kqdev::text::kReceiveCallIn);
            pass = Receive(record.get());
        }
        if (pass.action == Action::Stop) break;
        if (pass.action == Action::Post) {
            if (!faulty || pass.pause == Pause::Reset || FaultLine()) KQTRACE(KQ_CAT_LIB, kqdev::text::kReceiveCallOut);
            PostReply(std::move(record));
        }
        if (pass.pause == Pause::Take)
            WaitForSingleObject(m_stopEvent.Handle(), pause.Next());  // a stop shortens it; the next receive sees the cancel
        else if (pass.pause == Pause::Reset)
            pause.Reset();
    }
    KQTRACE(KQ_CAT_LIB, kqdev::text::kReplyThreadOut);
}

void CCallKQPLPT::PostReply(std::unique_ptr<CRequest> record) {
    // Once posted the record is RECEIVE_THREAD's, which may have freed it.
    const uint32_t requestId = record->requestId;
    // Never dropped while the device runs: a lost reply would leave its
    // destination and send-id entries behind for good.
    unsigned refusals = 0;
    if (!PostRecordPatiently(m_postThreadId, record, m_stopEvent.Handle(), &refusals))
        KQTRACE(KQ_CAT_LIB, kqdev::text::kReplyDroppedAtShutdown, requestId);
    else if (refusals)
        KQTRACE(KQ_CAT_LIB, kqdev::text::kReplyPostRefused, refusals, requestId);
}

bool CCallKQPLPT::FaultLine() {
    unsigned held = 0;
    if (!m_faultLines.Take(GetTickCount(), &held)) return false;
    if (held) KQTRACE(KQ_CAT_LIB, kqdev::text::kReceiveLinesHeld, held);
    return true;
}

CCallKQPLPT::Pass CCallKQPLPT::Receive(CRequest* record) {
    if (!record) {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kReceiveNoRecord, 0);
        return Pass{Action::Drop, Pause::Keep};
    }
    uint32_t requestId = 0;
    unsigned char scratch[4] = {};
    uint32_t size = 0;
    int32_t result = m_ops.KQPReceive(&requestId, scratch, &size);
    if (result == KQP_E_CANCELLED) return Cancelled(record, requestId);
    if (result == KQP_E_BUFFER_TOO_SMALL) return TooLarge(record, requestId, size);
    if (m_answered.Take(requestId)) {
        if (FaultLine()) KQTRACE(KQ_CAT_LIB, kqdev::text::kReceiveAnsweredDropped, requestId);
        return Pass{Action::Drop, Pause::Reset};
    }
    // Nothing was offered, so nothing can have been copied.
    record->providerReturn = result;
    record->requestId = requestId;
    return Pass{Action::Post, Pause::Reset};
}

CCallKQPLPT::Pass CCallKQPLPT::Cancelled(CRequest* record, uint32_t requestId) {
    if (m_stopping) {
        record->providerReturn = KQP_E_CANCELLED;
        record->requestId = 0;
        return Pass{Action::Stop, Pause::Keep};
    }
    // A provider fault: only the cancel of Shutdown ends the thread, or
    // every later request would be handed over and never answered.
    if (FaultLine()) KQTRACE(KQ_CAT_LIB, kqdev::text::kReceiveStrayCancel, requestId);
    // Id 0 names no request.
    if (requestId == 0) return Pass{Action::Drop, Pause::Take};
    return AnswerFailedOnce(record, requestId, KQP_E_CANCELLED);
}

CCallKQPLPT::Pass CCallKQPLPT::AnswerFailedOnce(CRequest* record, uint32_t requestId, int32_t result) {
    if (!Waiting(requestId)) {
        // Nobody to answer: a provider that makes up ids costs a line now
        // and then, and no answer.
        if (FaultLine())
            KQTRACE(KQ_CAT_LIB, kqdev::text::kReceiveNotWaiting, result, requestId);
        return Pass{Action::Drop, Pause::Take};
    }
    if (m_answered.AnswerOnce(requestId)) return Pass{Action::Drop, Pause::Take};
    record->providerReturn = result;
    record->requestId = requestId;
    return Pass{Action::Post, Pause::Take};
}

namespace {

// Pages of their own for a reply fetched only to be thrown away, given back
// at once rather than left to the heap.
class DiscardPages {
public:
    DiscardPages() = default;
    ~DiscardPages() { Free(); }
    DiscardPages(const DiscardPages&) = delete;
    DiscardPages& operator=(const DiscardPages&) = delete;

    unsigned char* Commit(size_t size) {
        Free();
        m_pages = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        return static_cast<unsigned char*>(m_pages);
    }
    void Free() {
        if (m_pages) VirtualFree(m_pages, 0, MEM_RELEASE);
        m_pages = nullptr;
    }

private:
    void* m_pages = nullptr;
};

}  // namespace

CCallKQPLPT::Pass CCallKQPLPT::TooLarge(CRequest* record, uint32_t requestId, uint32_t claimed) {
    const kqdev::Fetch fetch = kqdev::ForClaim(claimed);
    // A reply kept is fetched into the buffer that becomes the record's data.
    kq::Buffer kept;
    DiscardPages discarded;
    unsigned char* buffer = nullptr;
    if (fetch == kqdev::Fetch::Keep) {
        if (kept.Allocate(claimed ? claimed : 1)) buffer = kept.Data();
    } else if (fetch == kqdev::Fetch::Discard) {
        buffer = discarded.Commit(claimed);
    }
    if (!buffer) {
        // Still queued in the provider: answered as failed once, then asked
        // for again after a pause in case it goes away or memory comes back.
        if (FaultLine()) {
            if (fetch == kqdev::Fetch::Leave)
                KQTRACE(KQ_CAT_LIB, kqdev::text::kReceiveTooLarge, claimed, requestId);
            else
                KQTRACE(KQ_CAT_LIB, kqdev::text::kReceiveNoMemory, claimed, requestId);
        }
        return AnswerFailedOnce(record, requestId, KQP_E_BUFFER_TOO_SMALL);
    }
    uint32_t fetchedId = 0;
    uint32_t size = claimed;
    int32_t result = m_ops.KQPReceive(&fetchedId, buffer, &size);
    auto release = [&] {
        kept = kq::Buffer();
        discarded.Free();
    };
    if (result == KQP_E_CANCELLED) {
        release();
        return Cancelled(record, fetchedId);
    }
    if (fetchedId != requestId && Waiting(requestId) && !m_answered.AnswerOnce(requestId)) {
        // The claimed reply went away and another came: that one is taken as
        // it is, and the request that claimed the size is owed its failure.
        m_owedFailure = requestId;
        m_owesFailure = true;
    }
    if (result == KQP_E_BUFFER_TOO_SMALL) {
        release();
        return AnswerFailedOnce(record, fetchedId, KQP_E_BUFFER_TOO_SMALL);
    }
    if (fetch == kqdev::Fetch::Discard) {
        release();
        if (FaultLine())
            KQTRACE(KQ_CAT_LIB, kqdev::text::kReceiveDiscarded, claimed, fetchedId);
        // Out of the provider's queue for good: answered now, if at all.
        if (m_answered.Take(fetchedId) || !Waiting(fetchedId)) return Pass{Action::Drop, Pause::Take};
        record->requestId = fetchedId;
        record->providerReturn = KQP_E_BUFFER_TOO_SMALL;
        return Pass{Action::Post, Pause::Take};
    }
    if (m_answered.Take(fetchedId)) {
        release();
        if (FaultLine()) KQTRACE(KQ_CAT_LIB, kqdev::text::kReceiveAnsweredDropped, fetchedId);
        return Pass{Action::Drop, Pause::Reset};
    }
    record->requestId = fetchedId;
    record->providerReturn = result;
    // The provider's count is believed only as far as the buffer it was given.
    uint32_t length = size < claimed ? size : claimed;
    if (result >= 0 && length > 0) {
        kept.Shrink(length);
        (void)record->AdoptData(std::move(kept), 0);
    }
    return Pass{Action::Post, Pause::Reset};
}

void CCallKQPLPT::GetConnectInfo(CRequest* record) {
    if (!Callable(record, m_providerInfo != nullptr, kConnectInfoGuard)) return;
    const size_t capacity = static_cast<size_t>(m_channelCapacity);
    // At least one entry, so the provider never gets a null array.
    kq::Buffer channels, address;
    if (!channels.Allocate((capacity ? capacity : 1) * sizeof(ProviderChannel)) ||
        !address.Allocate(static_cast<size_t>(m_addressSize))) {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kConnectInfoNoMemory, record->requestId);
        record->providerReturn = kNoConnectInfo;
        return;
    }
    std::memset(channels.Data(), 0, channels.Size());
    std::memset(address.Data(), 0, address.Size());
    char* addressText = reinterpret_cast<char*>(address.Data());
    int32_t result = m_ops.GetConnectInfo(record->PrinterName(), addressText, channels.Data());
    record->providerReturn = result;
    if (result > 0) {
        int32_t count = result < m_channelCapacity ? result : m_channelCapacity;
        record->SetChannelInfo(channels.Data(), count);
    }
    // SetPAddress stops at addressSize - 1 bytes, so an unterminated
    // buffer is cut, never read past.
    record->SetPAddress(addressText, m_addressSize);
}

void CCallKQPLPT::DeviceIDRequest(CRequest* record) {
    if (!Callable(record, m_providerInfo != nullptr, kDeviceIdGuard)) return;
    record->providerReturn = m_ops.DeviceIDRequest(record->requestId, record->PAddress());
}

void CCallKQPLPT::StatusRequest(CRequest* record) {
    if (!Callable(record, m_providerInfo != nullptr, kStatusGuard)) return;
    record->providerReturn = m_ops.StatusRequest(record->requestId, record->PAddress(), record->Parameter());
}

void CCallKQPLPT::Send(CRequest* record) {
    if (!Callable(record, m_providerInfo != nullptr, kSendGuard)) return;
    record->providerReturn =
        m_ops.Send(record->requestId, record->PAddress(), record->Parameter(), record->Data(), record->DataLength());
}

void CCallKQPLPT::ReceiveCancel() {
    m_ops.ReceiveCancel();
    KQTRACE(KQ_CAT_LIB, kqdev::text::kReceiveCancel);
}

void CCallKQPLPT::Shutdown() {
    if (m_providerInfo) {
        m_stopping = true;
        if (m_stopEvent.Handle()) m_stopEvent.Set();
        ReceiveCancel();
    }
    bool threadEnded = true;
    if (m_replyThread.Started()) {
        DWORD result = m_replyThread.Join();
        if (result != WAIT_OBJECT_0) {
            KQTRACE(KQ_CAT_LIB, kqdev::text::kReplyThreadWaitFailed, result, GetLastError());
            threadEnded = false;
        }
    }
    // A thread still inside the provider keeps its code mapped: leaking the
    // library beats pulling it from under that thread.
    if (!threadEnded) return;
    m_providerInfo = nullptr;
    m_ops = ProviderInfo{};
    m_module.Reset();
}

int32_t CCallKQPLPT::ConvertReturnCode(int32_t providerResult) { return kqdev::ConvertProviderResult(providerResult); }
