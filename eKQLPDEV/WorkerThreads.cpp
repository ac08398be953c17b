// MAIN_THREAD runs the commands one at a time; RECEIVE_THREAD turns provider
// replies into answers. Both are thread message loops on message 0x402.
#include "eKQLPDEV.h"

#include "RecordPost.h"
#include "Request.h"
#include "DeviceTexts.h"
#include "Trace.h"

namespace {

// Creates the thread's message queue, then tells Start that posts will land.
void MakeQueue(CEvent& ready) {
    MSG msg;
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    OpenRecordTarget(GetCurrentThreadId());
    if (ready.Handle()) ready.Set();
}

// As a worker ends: what was posted to it and never taken is freed.
void CloseQueue(const char* worker) {
    unsigned reclaimed = CloseRecordTarget(GetCurrentThreadId());
    if (reclaimed) KQTRACE(KQ_CAT_LIB, kqdev::text::kRecordsReclaimed, worker, reclaimed);
}

} // namespace

std::unique_ptr<CRequest> CLocalDevice::NextRecord(const std::atomic<bool>& leave) {
    for (;;) {
        MSG msg;
        // GetMessage's three ways: -1 a broken queue, 0 WM_QUIT, else a message.
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == -1) return nullptr;
        // Shutdown could not queue this worker's quit: it ends at once, and
        // what is still queued for it is freed as it ends.
        if (leave) return nullptr;
        if (got == FALSE) {
            if (Cancelled() && msg.wParam == m_quitToken) return nullptr;
            KQTRACE(KQ_CAT_LIB, kqdev::text::kForeignQuit);
            continue;
        }
        if (msg.message != KQ_WM_REQUEST) continue;
        if (std::unique_ptr<CRequest> record = AdoptPostedRecord(msg.wParam)) return record;
        KQTRACE(KQ_CAT_LIB, kqdev::text::kUnknownRecord, msg.wParam);
    }
}

void CLocalDevice::RunMainLoop() {
    MakeQueue(m_ready[1]);
    KQTRACE(KQ_CAT_LIB, kqdev::text::kMainIn);
    while (std::unique_ptr<CRequest> record = NextRecord(m_leave[1])) {
        if (Cancelled()) {
            KQTRACE(KQ_CAT_LIB, kqdev::text::kMainCancel, record->commandType, record->requestId);
        } else {
            Dispatch(record.get());
        }
    }
    CloseQueue("MAIN_THREAD");
    KQTRACE(KQ_CAT_LIB, kqdev::text::kMainOut);
}

void CLocalDevice::Dispatch(CRequest* record) { m_commands.Dispatch(record); }

void kqdev::CDeviceSendWindow::Open(uint32_t requestId) { m_device.OpenSendWindow(requestId); }
void kqdev::CDeviceSendWindow::Close() { m_device.CloseSendWindow(); }

void CLocalDevice::RunReceiveLoop() {
    MakeQueue(m_ready[0]);
    KQTRACE(KQ_CAT_LIB, kqdev::text::kReceiveIn);
    while (std::unique_ptr<CRequest> record = NextRecord(m_leave[0])) AnswerReply(std::move(record));
    CloseQueue("RECEIVE_THREAD");
    KQTRACE(KQ_CAT_LIB, kqdev::text::kReceiveOut);
}

namespace {
// Reply bytes go out only with a positive result.
void AnswerData(const CRequest* record, int32_t rCode, const void** data, int* length) {
    *data = "";
    *length = 0;
    if (rCode > 0 && record->Data()) {
        *data = record->Data();
        *length = record->DataLength();
    }
}
}  // namespace

void CLocalDevice::AnswerReply(std::unique_ptr<CRequest> record) {
    const int32_t rCode = CCallKQPLPT::ConvertReturnCode(record->providerReturn);
    KQTRACE(KQ_CAT_LIB, kqdev::text::kReplyIn, record->requestId, record->providerReturn, rCode);
    uint32_t sendId = 0;
    if (!sendIds.Find(record->requestId, &sendId)) {
        const void* data;
        int length;
        AnswerData(record.get(), rCode, &data, &length);
        localCom.ResponseToModule(0, record->requestId, rCode, data, length);
        KQTRACE(KQ_CAT_LIB, kqdev::text::kReplyOut, record->requestId, record->providerReturn, rCode);
        return;
    }
    switch (m_sendOrder.Hold(record, sendId)) {
    case CSendAnswerOrder::Verdict::Kept:
        // The send's first answer is still on its way; MAIN_THREAD sends
        // this one right behind it.
        return;
    case CSendAnswerOrder::Verdict::Duplicate:
        // The first reply ends the send; a second one would find no
        // destination once that has gone out.
        KQTRACE(KQ_CAT_LIB, kqdev::text::kReplyDuplicateDropped, record->requestId);
        return;
    case CSendAnswerOrder::Verdict::Go: break;
    }
    Notify(record.get(), sendId);
}

void CLocalDevice::Notify(CRequest* record, uint32_t sendId) {
    const int32_t rCode = CCallKQPLPT::ConvertReturnCode(record->providerReturn);
    const void* data;
    int length;
    AnswerData(record, rCode, &data, &length);
    localCom.NotificationToModule(record->requestId, sendId, rCode, data, length);
    sendIds.Remove(record->requestId);
    KQTRACE(KQ_CAT_LIB, kqdev::text::kReplyOut, record->requestId, record->providerReturn, rCode);
}

void CLocalDevice::CloseSendWindow() {
    CSendAnswerOrder::Kept kept = m_sendOrder.Close();
    if (kept.record) Notify(kept.record.get(), kept.sendId);
}
