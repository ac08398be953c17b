#include "CallKQPLPT.h"

#include "ProviderSetting.h"
#include "RecordPost.h"
#include "Request.h"
#include "ReturnCode.h"
#include "Trace.h"

#include <process.h>

#include <cstdlib>
#include <new>

namespace {

// Replies larger than this are treated as a provider fault, not allocated.
const uint32_t kMaxReplyBytes = 16u * 1024u * 1024u;
// Bounds on the provider's table values: the buffers below are sized by them.
const int32_t kMaxAddressSize = 64 * 1024;
const int32_t kMaxChannelCapacity = 64 * 1024;
// Results set on a record when no provider call could be made.
const int32_t kNoConnectInfo = -2;
const int32_t kNotHandedOver = -4;

} // namespace

CCallKQPLPT::~CCallKQPLPT() {
    bool threadRunning = false;
    if (m_replyThread) {
        threadRunning = WaitForSingleObject(m_replyThread, 0) == WAIT_TIMEOUT;
        CloseHandle(m_replyThread);
        m_replyThread = nullptr;
    }
    // A reply thread that is still inside the provider keeps its code mapped:
    // leaking the library beats pulling it from under that thread.
    if (m_module && !threadRunning) FreeLibrary(m_module);
    m_module = nullptr;
    m_providerInfo = nullptr;
}

bool CCallKQPLPT::ReadProviderPath(char* buffer, DWORD size) {
    char folder[MAX_PATH];
    ThisModuleFolder(folder, sizeof folder);
    return ReadProviderSetting(SystemRegistry(), folder, buffer, size);
}

bool CCallKQPLPT::Load() {
    char path[MAX_PATH] = {};
    if (!ReadProviderPath(path, sizeof path)) return false;
    m_module = LoadProviderLibrary(path);
    if (!m_module) return false;
    auto entry = reinterpret_cast<KQP_GetProviderInfo>(
        reinterpret_cast<void*>(GetProcAddress(m_module, KQP_ENTRY_NAME)));
    if (!entry) return false;
    ProviderInfo* info = nullptr;
    if (entry(&info) != 0 || !info) return false;
    // The record comes from another party: check what the buffers and calls
    // below depend on before trusting it.
    if (info->addressSize <= 0 || info->addressSize > kMaxAddressSize || info->channelCapacity < 0 ||
        info->channelCapacity > kMaxChannelCapacity || !info->GetConnectInfo || !info->DeviceIDRequest ||
        !info->Send || !info->StatusRequest || !info->KQPReceive || !info->ReceiveCancel) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] Load, ERROR: invalid ProviderInfo");
        return false;
    }
    m_ops = *info;
    m_providerInfo = info;
    m_channelCapacity = info->channelCapacity;
    m_addressSize = info->addressSize;
    return true;
}

int CCallKQPLPT::Initialize(DWORD postThreadId) {
    if (!Load()) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] Initialize, ERROR: callAPI: can't load KQP");
        return 0;
    }
    m_postThreadId = postThreadId;
    uintptr_t thread = _beginthreadex(nullptr, 0, &CCallKQPLPT::ReplyThread, this, 0, nullptr);
    if (!thread) {
        // Requests could be handed over but no reply would ever come back.
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] Initialize, ERROR: reply thread not started");
        return 0;
    }
    m_replyThread = reinterpret_cast<HANDLE>(thread);
    return 1;
}

unsigned __stdcall CCallKQPLPT::ReplyThread(void* self) {
    CCallKQPLPT* caller = static_cast<CCallKQPLPT*>(self);
    KQTRACE(KQ_CAT_LIB, "[eKQAPI:kQPLPDEV] [KQPRECEIVE_THREAD_HANDLER] (IN)");
    KQTRACE(KQ_CAT_LIB, "[eKQAPI:kQPLPDEV] [KQPRECEIVE_THREAD] (IN)");
    for (;;) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:kQPLPDEV] [KQPRECEIVE_THREAD] KQPReceive(IN)");
        CRequest* record = new (std::nothrow) CRequest();
        if (!record) {
            // Nothing to post: RECEIVE_THREAD must never see a null record.
            // The reply stays with the provider until memory comes back.
            caller->Receive(nullptr);
            Sleep(50);
            continue;
        }
        if (!caller->Receive(record)) {
            delete record;
            break;
        }
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:kQPLPDEV] [KQPRECEIVE_THREAD] KQPReceive(OUT)");
        if (!PostRecord(caller->m_postThreadId, record))
            delete record;
    }
    KQTRACE(KQ_CAT_LIB, "[eKQAPI:kQPLPDEV] [KQPRECEIVE_THREAD] (OUT)");
    return 0;
}

bool CCallKQPLPT::Receive(CRequest* record) {
    if (!record) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] Receive ERROR queue is NULL [requestId:%d]", 0);
        return true;
    }
    uint32_t requestId = 0;
    unsigned char scratch[4] = {};
    uint32_t offered = 0;
    uint32_t size = offered;
    int32_t result = m_ops.KQPReceive(&requestId, scratch, &size);
    if (result == KQP_E_CANCELLED) {
        record->providerReturn = KQP_E_CANCELLED;
        record->requestId = 0;
        return false;
    }
    unsigned char* buffer = nullptr;
    if (result == KQP_E_BUFFER_TOO_SMALL) {
        if (size > kMaxReplyBytes) {
            KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] Receive ERROR reply too large %lu [requestId:%d]",
                    static_cast<unsigned long>(size), static_cast<int>(requestId));
        } else {
            offered = size;
            buffer = static_cast<unsigned char*>(std::malloc(offered ? offered : 1));
            if (buffer) {
                size = offered;
                result = m_ops.KQPReceive(&requestId, buffer, &size);
                // A cancel that came between the two calls still ends the
                // thread; posting it instead would leave Shutdown waiting on a
                // receive that no cancel releases any more.
                if (result == KQP_E_CANCELLED) {
                    std::free(buffer);
                    record->providerReturn = KQP_E_CANCELLED;
                    record->requestId = 0;
                    return false;
                }
            } else {
                KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] Receive ERROR no memory for %lu [requestId:%d]",
                        static_cast<unsigned long>(offered), static_cast<int>(requestId));
            }
        }
        // Without a buffer the reply is answered as failed (-5), with no data.
    }
    record->providerReturn = result;
    record->requestId = requestId;
    // The provider's count is believed only as far as the buffer it was given.
    uint32_t length = size < offered ? size : offered;
    if (result >= 0 && buffer && length > 0) record->SetData(buffer, static_cast<int>(length));
    std::free(buffer);
    return true;
}

void CCallKQPLPT::GetConnectInfo(CRequest* record) {
    if (!record) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] GetConnectInfo ERROR queue is NULL [requestId:%d]", 0);
        return;
    }
    if (!m_providerInfo) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] GetConnectInfo ERROR provider not loaded [requestId:%d]",
                static_cast<int>(record->requestId));
        record->providerReturn = kNoConnectInfo;
        return;
    }
    const size_t capacity = static_cast<size_t>(m_channelCapacity);
    // At least one entry, so the provider never gets a null array.
    ProviderChannel* channels =
        static_cast<ProviderChannel*>(std::calloc(capacity ? capacity : 1, sizeof(ProviderChannel)));
    char* address = static_cast<char*>(std::calloc(static_cast<size_t>(m_addressSize), 1));
    if (!channels || !address) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] GetConnectInfo ERROR no memory [requestId:%d]",
                static_cast<int>(record->requestId));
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
    if (!record) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] DeviceIDRequest ERROR queue is NULL [requestId:%d]", 0);
        return;
    }
    if (!m_providerInfo) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] DeviceIDRequest ERROR provider not loaded [requestId:%d]",
                static_cast<int>(record->requestId));
        record->providerReturn = kNotHandedOver;
        return;
    }
    record->providerReturn = m_ops.DeviceIDRequest(record->requestId, record->PAddress());
}

void CCallKQPLPT::StatusRequest(CRequest* record) {
    if (!record) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] StatusRequest ERROR queue is NULL [requestId:%d]", 0);
        return;
    }
    if (!m_providerInfo) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] StatusRequest ERROR provider not loaded [requestId:%d]",
                static_cast<int>(record->requestId));
        record->providerReturn = kNotHandedOver;
        return;
    }
    record->providerReturn = m_ops.StatusRequest(record->requestId, record->PAddress(), record->Parameter());
}

void CCallKQPLPT::Send(CRequest* record) {
    if (!record) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] Send ERROR queue is NULL [requestId:%d]", 0);
        return;
    }
    if (!m_providerInfo) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] Send ERROR provider not loaded [requestId:%d]",
                static_cast<int>(record->requestId));
        record->providerReturn = kNotHandedOver;
        return;
    }
    record->providerReturn =
        m_ops.Send(record->requestId, record->PAddress(), record->Parameter(), record->Data(), record->DataLength());
}

void CCallKQPLPT::ReceiveCancel() {
    m_ops.ReceiveCancel();
    KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] Receive cancel ");
}

void CCallKQPLPT::Shutdown() {
    // Without a provider there is nothing to cancel and no thread to wait for.
    if (!m_providerInfo) return;
    ReceiveCancel();
    if (!m_replyThread) return;
    DWORD result = WaitForSingleObject(m_replyThread, INFINITE);
    if (result != 0)
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [CAallKQPLPT] Shutdown, WaitForSingleObject failed.result:%d error:%d",
                static_cast<int>(result), static_cast<int>(GetLastError()));
}

int32_t CCallKQPLPT::ConvertReturnCode(int32_t providerResult) { return ConvertProviderResult(providerResult); }
