// MAIN_THREAD runs the commands one at a time; RECEIVE_THREAD turns provider
// replies into answers. Both are thread message loops on message 0x402.
#include "eKQLPDEV.h"

#include "RecordPost.h"
#include "Request.h"
#include "DeviceTexts.h"
#include "Trace.h"

namespace {

struct CommandEntry {
    uint32_t code;
    void (CLocalDevice::*handler)(CRequest*);
    const char* entryLine;
    const char* exitLine;
};

const CommandEntry kCommands[] = {
    {ekq::CMD_RSLVNAME, &CLocalDevice::OnResolve, devtext::kResolveIn, devtext::kResolveOut},
    {ekq::CMD_DEVICEID, &CLocalDevice::OnDeviceId, devtext::kDeviceIdIn, devtext::kDeviceIdOut},
    {ekq::CMD_CHANNELINFO, &CLocalDevice::OnChannelInfo, devtext::kChannelInfoIn, devtext::kChannelInfoOut},
    {ekq::CMD_STATUS, &CLocalDevice::OnStatus, devtext::kStatusIn, devtext::kStatusOut},
    {ekq::CMD_SEND, &CLocalDevice::OnSend, devtext::kSendIn, devtext::kSendOut},
};

// Creates the thread's message queue, then tells Start that posts will land.
void MakeQueue(CEvent& ready) {
    MSG msg;
    PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    if (ready.Handle()) ready.Set();
}

} // namespace

CRequest* CLocalDevice::NextRecord() {
    for (;;) {
        MSG msg;
        // GetMessage's three ways: -1 a broken queue, 0 WM_QUIT, else a message.
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == -1) return nullptr;
        if (got == FALSE) {
            if (Cancelled() && msg.wParam == m_quitToken) return nullptr;
            KQTRACE(KQ_CAT_LIB, devtext::kForeignQuit);
            continue;
        }
        if (msg.message != KQ_WM_REQUEST) continue;
        if (CRequest* record = AdoptPostedRecord(msg.wParam)) return record;
        KQTRACE(KQ_CAT_LIB, devtext::kUnknownRecord, static_cast<unsigned>(msg.wParam));
    }
}

void CLocalDevice::RunMainLoop() {
    MakeQueue(m_ready[1]);
    KQTRACE(KQ_CAT_LIB, devtext::kMainIn);
    while (CRequest* record = NextRecord()) {
        if (Cancelled()) {
            KQTRACE(KQ_CAT_LIB, devtext::kMainCancel, record->commandType, record->requestId);
        } else {
            Dispatch(record);
        }
        delete record;
    }
    KQTRACE(KQ_CAT_LIB, devtext::kMainOut);
}

void CLocalDevice::Dispatch(CRequest* record) {
    for (const CommandEntry& c : kCommands) {
        if (c.code == record->commandType) {
            KQTRACE(KQ_CAT_LIB, c.entryLine, record->requestId);
            (this->*c.handler)(record);
            KQTRACE(KQ_CAT_LIB, c.exitLine);
            return;
        }
    }
    KQTRACE(KQ_CAT_LIB, devtext::kMainNotSupported, record->commandType);
    localCom.ResponseToModule(0, record->requestId, static_cast<int32_t>(ekq::RC_NOT_SUPPORTED), "", 0);
}

void CLocalDevice::RunReceiveLoop() {
    MakeQueue(m_ready[0]);
    KQTRACE(KQ_CAT_LIB, devtext::kReceiveIn);
    while (CRequest* record = NextRecord()) {
        AnswerReply(record);
        delete record;
    }
    KQTRACE(KQ_CAT_LIB, devtext::kReceiveOut);
}

void CLocalDevice::AnswerReply(CRequest* record) {
    const int32_t rCode = CCallKQPLPT::ConvertReturnCode(record->providerReturn);
    KQTRACE(KQ_CAT_LIB, devtext::kReplyIn, record->requestId, record->providerReturn, rCode);
    const void* data = "";
    int length = 0;
    if (rCode > 0 && record->Data()) {
        data = record->Data();
        length = record->DataLength();
    }
    uint32_t sendId = 0;
    if (sendIds.Find(record->requestId, &sendId)) {
        {
            // Waits while the send's immediate answer is still on its way.
            CCriticalSectionLock order(&m_sendAnswerOrder, true);
            localCom.NotificationToModule(record->requestId, sendId, rCode, data, length);
        }
        sendIds.Remove(record->requestId);
    } else {
        localCom.ResponseToModule(0, record->requestId, rCode, data, length);
    }
    KQTRACE(KQ_CAT_LIB, devtext::kReplyOut, record->requestId, record->providerReturn, rCode);
}
