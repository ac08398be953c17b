// Binds the LPT port provider: loads it from the registry path, runs the
// reply thread that posts provider replies to RECEIVE_THREAD, and converts
// provider results into module result codes.
#pragma once
#include "Event.h"
#include "KQProvider.h"
#include "KqResult.h"
#include "ReplyPolicy.h"
#include "TraceBudget.h"
#include "UniqueHandle.h"
#include "WorkerThread.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

class CRequest;

class CCallKQPLPT {
public:
    CCallKQPLPT() = default;
    ~CCallKQPLPT();
    CCallKQPLPT(const CCallKQPLPT&) = delete;
    CCallKQPLPT& operator=(const CCallKQPLPT&) = delete;

    // Whether a request still waits for its answer. Asked before the reply
    // thread answers a request as failed on its own (a reply too large, a
    // -6 nobody asked for): what nobody waits for is dropped. Without one,
    // every request counts as waiting.
    typedef bool (*RequestWaiting)(uint32_t requestId, void* context);
    // Before Initialize.
    void SetRequestCheck(RequestWaiting check, void* context) {
        m_waiting = check;
        m_waitingContext = context;
    }
    KqResult Initialize(DWORD postThreadId);  // KQ_DONE loaded and reply thread started, KQ_FAILED not
    // Cancels the pending receive, waits for the reply thread and frees the
    // provider library; the request operations then find no provider.
    void Shutdown();
    // At process exit: the reply thread is gone and the loader is ending every
    // library; keep the provider as it is.
    void AbandonAtProcessExit() { (void)m_module.Release(); }

    void GetConnectInfo(CRequest* record);
    void DeviceIDRequest(CRequest* record);
    void StatusRequest(CRequest* record);
    void Send(CRequest* record);

    int AddressSize() const { return m_addressSize; }
    int ChannelCapacity() const { return m_channelCapacity; }
    bool Loaded() const { return m_providerInfo != nullptr; }
    static int32_t ConvertReturnCode(int32_t providerResult);

private:
    // What one pass of the reply thread does after Receive, and with its
    // pause before the next. Only a real reply fetched starts the pause over.
    enum class Action {
        Post,  // post the record
        Drop,  // nothing to post
        Stop,  // the device's cancel: the thread ends
    };
    enum class Pause {
        Reset,  // a real reply came: no pause, and the next starts small
        Keep,   // neither: no pause now, and the next is as long as due
        Take,   // the provider offered what could not be taken: pause
    };
    struct Pass {
        Action action;
        Pause pause;
    };
    KqResult ReadProviderPath(char* buffer, DWORD size);
    KqResult Load();
    Pass Receive(CRequest* record);
    Pass Cancelled(CRequest* record, uint32_t requestId);
    Pass TooLarge(CRequest* record, uint32_t requestId, uint32_t claimed);
    // The request answered as failed, once, if anybody waits for it.
    Pass AnswerFailedOnce(CRequest* record, uint32_t requestId, int32_t result);
    bool Waiting(uint32_t requestId) const { return !m_waiting || m_waiting(requestId, m_waitingContext); }
    // True when a line about the provider's faults may be written now; tells
    // first how many were held back.
    bool FaultLine();
    void PostReply(std::unique_ptr<CRequest> record);
    void ReceiveCancel();
    void RunReplyThread();

    ProviderInfo* m_providerInfo = nullptr;
    // The provider's operations as checked at load; the provider's own record
    // is not read again afterwards.
    ProviderInfo m_ops = {};
    kq::CWorkerThread m_replyThread;
    kq::UniqueLibrary m_module;
    int32_t m_channelCapacity = 0;
    int32_t m_addressSize = 0;
    DWORD m_postThreadId = 0;
    // Set by Shutdown before its cancel: only then does -6 end the thread,
    // and a reply that RECEIVE_THREAD's queue refuses is given up.
    std::atomic<bool> m_stopping{false};
    CEvent m_stopEvent;  // manual-reset, set with m_stopping
    RequestWaiting m_waiting = nullptr;
    void* m_waitingContext = nullptr;
    // Reply thread only.
    kqdev::CAnsweredOnce m_answered;
    uint32_t m_owedFailure = 0;  // a request whose too-large reply vanished; answered next
    bool m_owesFailure = false;
    kqdev::CTraceBudget m_faultLines{kqdev::kFaultLineBurst, kqdev::kFaultLineEveryMs};
};
