#include "CallKQPLPT.h"

#include "Backoff.h"
#include "CommandTable.h"
#include "ProviderSetting.h"
#include "RecordPost.h"
#include "Request.h"
#include "ReturnCode.h"
#include "DeviceTexts.h"
#include "Trace.h"

#include <cstdlib>
#include <new>

namespace {

// Pauses of the reply thread while the provider keeps offering what cannot
// be taken (a reply too large to fetch, a -6 nobody asked for).
const uint32_t kFirstPauseMs = 10;
const uint32_t kMostPauseMs = 1000;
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
        KQTRACE(KQ_CAT_LIB, devtext::kProviderInvalid);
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
        KQTRACE(KQ_CAT_LIB, devtext::kProviderNotLoaded);
        return KQ_FAILED;
    }
    m_postThreadId = postThreadId;
    const bool stoppable = m_stopEvent.Handle() || m_stopEvent.Create(nullptr, TRUE, FALSE, nullptr) != OBJECT_NONE;
    if (!stoppable || !m_replyThread.Start<CCallKQPLPT, &CCallKQPLPT::RunReplyThread>(this)) {
        // Requests could be handed over but no reply would ever come back.
        KQTRACE(KQ_CAT_LIB, devtext::kReplyThreadNotStarted);
        return KQ_FAILED;
    }
    return KQ_DONE;
}

void CCallKQPLPT::RunReplyThread() {
    KQTRACE(KQ_CAT_LIB, devtext::kReplyThreadHandlerIn);
    KQTRACE(KQ_CAT_LIB, devtext::kReplyThreadIn);
    CBackoff pause(kFirstPauseMs, kMostPauseMs);
    for (;;) {
        CRequest* record = new (std::nothrow) CRequest();
        if (!record) {
            // Nothing to post: RECEIVE_THREAD must never see a null record.
            // The reply stays with the provider until memory comes back.
            Receive(nullptr);
            if (WaitForSingleObject(m_stopEvent.Handle(), 50) == WAIT_OBJECT_0 && m_stopping) break;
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
            if (!faulty || FaultLine()) KQTRACE(KQ_CAT_LIB, devtext::kReceiveCallIn);
            pass = Receive(record);
        }
        if (pass.action == Action::Stop) {
            delete record;
            break;
        }
        if (pass.action == Action::Post) {
            if (!faulty || pass.pause == Pause::Reset || FaultLine()) KQTRACE(KQ_CAT_LIB, devtext::kReceiveCallOut);
            PostReply(record);
        } else {
            delete record;
        }
        if (pass.pause == Pause::Take)
            WaitForSingleObject(m_stopEvent.Handle(), pause.Next());  // a stop shortens it; the next receive sees the cancel
        else if (pass.pause == Pause::Reset)
            pause.Reset();
    }
    KQTRACE(KQ_CAT_LIB, devtext::kReplyThreadOut);
}

void CCallKQPLPT::PostReply(CRequest* record) {
    // Once posted the record is RECEIVE_THREAD's, which may have freed it.
    const uint32_t requestId = record->requestId;
    // Never dropped while the device runs: a lost reply would leave its
    // destination and send-id entries behind for good.
    unsigned refusals = 0;
    if (!PostRecordPatiently(m_postThreadId, record, m_stopEvent.Handle(), &refusals)) {
        KQTRACE(KQ_CAT_LIB, devtext::kReplyDroppedAtShutdown, static_cast<int>(requestId));
        delete record;
    } else if (refusals) {
        KQTRACE(KQ_CAT_LIB, devtext::kReplyPostRefused, static_cast<int>(refusals), static_cast<int>(requestId));
    }
}

bool CCallKQPLPT::FaultLine() {
    unsigned held = 0;
    if (!m_faultLines.Take(GetTickCount(), &held)) return false;
    if (held) KQTRACE(KQ_CAT_LIB, devtext::kReceiveLinesHeld, held);
    return true;
}

CCallKQPLPT::Pass CCallKQPLPT::Receive(CRequest* record) {
    if (!record) {
        KQTRACE(KQ_CAT_LIB, devtext::kReceiveNoRecord, 0);
        return Pass{Action::Drop, Pause::Keep};
    }
    uint32_t requestId = 0;
    unsigned char scratch[4] = {};
    uint32_t size = 0;
    int32_t result = m_ops.KQPReceive(&requestId, scratch, &size);
    if (result == KQP_E_CANCELLED) return Cancelled(record, requestId);
    if (result == KQP_E_BUFFER_TOO_SMALL) return TooLarge(record, requestId, size);
    if (m_answered.Take(requestId)) {
        if (FaultLine()) KQTRACE(KQ_CAT_LIB, devtext::kReceiveAnsweredDropped, static_cast<int>(requestId));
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
    if (FaultLine()) KQTRACE(KQ_CAT_LIB, devtext::kReceiveStrayCancel, static_cast<int>(requestId));
    // Id 0 names no request.
    if (requestId == 0) return Pass{Action::Drop, Pause::Take};
    return AnswerFailedOnce(record, requestId, KQP_E_CANCELLED);
}

CCallKQPLPT::Pass CCallKQPLPT::AnswerFailedOnce(CRequest* record, uint32_t requestId, int32_t result) {
    if (!Waiting(requestId)) {
        // Nobody to answer: a provider that makes up ids costs a line now
        // and then, and no answer.
        if (FaultLine())
            KQTRACE(KQ_CAT_LIB, devtext::kReceiveNotWaiting, static_cast<int>(result), static_cast<int>(requestId));
        return Pass{Action::Drop, Pause::Take};
    }
    if (m_answered.AnswerOnce(requestId)) return Pass{Action::Drop, Pause::Take};
    record->providerReturn = result;
    record->requestId = requestId;
    return Pass{Action::Post, Pause::Take};
}

CCallKQPLPT::Pass CCallKQPLPT::TooLarge(CRequest* record, uint32_t requestId, uint32_t claimed) {
    const kqreply::Fetch fetch = kqreply::ForClaim(claimed);
    unsigned char* buffer = nullptr;
    if (fetch == kqreply::Fetch::Keep)
        buffer = static_cast<unsigned char*>(std::malloc(claimed ? claimed : 1));
    else if (fetch == kqreply::Fetch::Discard)
        // Its own pages, given back at once, not the heap's.
        buffer = static_cast<unsigned char*>(VirtualAlloc(nullptr, claimed, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!buffer) {
        // Still queued in the provider: answered as failed once, then asked
        // for again after a pause in case it goes away or memory comes back.
        if (FaultLine()) {
            if (fetch == kqreply::Fetch::Leave)
                KQTRACE(KQ_CAT_LIB, devtext::kReceiveTooLarge,
                        static_cast<unsigned long>(claimed), static_cast<int>(requestId));
            else
                KQTRACE(KQ_CAT_LIB, devtext::kReceiveNoMemory,
                        static_cast<unsigned long>(claimed), static_cast<int>(requestId));
        }
        return AnswerFailedOnce(record, requestId, KQP_E_BUFFER_TOO_SMALL);
    }
    uint32_t fetchedId = 0;
    uint32_t size = claimed;
    int32_t result = m_ops.KQPReceive(&fetchedId, buffer, &size);
    auto release = [&] {
        if (fetch == kqreply::Fetch::Keep)
            std::free(buffer);
        else
            VirtualFree(buffer, 0, MEM_RELEASE);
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
    if (fetch == kqreply::Fetch::Discard) {
        release();
        if (FaultLine())
            KQTRACE(KQ_CAT_LIB, devtext::kReceiveDiscarded,
                    static_cast<unsigned long>(claimed), static_cast<int>(fetchedId));
        // Out of the provider's queue for good: answered now, if at all.
        if (m_answered.Take(fetchedId) || !Waiting(fetchedId)) return Pass{Action::Drop, Pause::Take};
        record->requestId = fetchedId;
        record->providerReturn = KQP_E_BUFFER_TOO_SMALL;
        return Pass{Action::Post, Pause::Take};
    }
    if (m_answered.Take(fetchedId)) {
        release();
        if (FaultLine()) KQTRACE(KQ_CAT_LIB, devtext::kReceiveAnsweredDropped, static_cast<int>(fetchedId));
        return Pass{Action::Drop, Pause::Reset};
    }
    record->requestId = fetchedId;
    record->providerReturn = result;
    // The provider's count is believed only as far as the buffer it was given.
    uint32_t length = size < claimed ? size : claimed;
    if (result >= 0 && length > 0) record->SetData(buffer, static_cast<int>(length));
    release();
    return Pass{Action::Post, Pause::Reset};
}

void CCallKQPLPT::GetConnectInfo(CRequest* record) {
    if (!Callable(record, m_providerInfo != nullptr, kConnectInfoGuard)) return;
    const size_t capacity = static_cast<size_t>(m_channelCapacity);
    // At least one entry, so the provider never gets a null array.
    ProviderChannel* channels =
        static_cast<ProviderChannel*>(std::calloc(capacity ? capacity : 1, sizeof(ProviderChannel)));
    char* address = static_cast<char*>(std::calloc(static_cast<size_t>(m_addressSize), 1));
    if (!channels || !address) {
        KQTRACE(KQ_CAT_LIB, devtext::kConnectInfoNoMemory, static_cast<int>(record->requestId));
        record->providerReturn = kNoConnectInfo;
    } else {
        int32_t result = m_ops.GetConnectInfo(record->PrinterName(), address, channels);
        record->providerReturn = result;
        if (result > 0) {
            int32_t count = result < m_channelCapacity ? result : m_channelCapacity;
            record->SetChannelInfo(channels, count);
        }
        // SetPAddress stops at addressSize - 1 bytes, so an unterminated
        // buffer is cut, never read past.
        record->SetPAddress(address, m_addressSize);
    }
    std::free(channels);
    std::free(address);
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
    KQTRACE(KQ_CAT_LIB, devtext::kReceiveCancel);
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
            KQTRACE(KQ_CAT_LIB, devtext::kReplyThreadWaitFailed,
                    static_cast<int>(result), static_cast<int>(GetLastError()));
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

int32_t CCallKQPLPT::ConvertReturnCode(int32_t providerResult) { return ConvertProviderResult(providerResult); }
