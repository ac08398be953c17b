#include "LocalCom.h"

#include "Backoff.h"
#include "ModuleAnswer.h"
#include "RecordPost.h"
#include "Request.h"
#include "TermServ.h"
#include "DeviceTexts.h"
#include "Trace.h"
#include "eKQModule.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

using namespace kqanswer;

namespace {
// The answer to a request that could not be recorded: the generic failure
// that this side also gives when it runs out of memory.
constexpr uint32_t kNotRecorded = ekq::RC_PROVIDER_ERROR;
// How long a mailbox name found in use is tried again at start.
constexpr uint32_t kNameBusyFirstMs = 50;
constexpr uint32_t kNameBusyMostMs = 800;
constexpr DWORD kNameBusyWaitMs = 2000;
}

CLocalCom::~CLocalCom() { Close(); }

int CLocalCom::HandlerEntry(int kind, void* record, void* context) {
    return static_cast<CLocalCom*>(context)->Handler(kind, record);
}

KqResult CLocalCom::Init(DWORD mainThreadId, const char* name) {
    m_mainThreadId = mainThreadId;
    if (!m_stopping.Handle() && m_stopping.Create(nullptr, TRUE, FALSE, nullptr) == OBJECT_NONE) {
        KQTRACE(KQ_CAT_LIB, devtext::kInitFailed);
        return KQ_FAILED;
    }
    if (!name) name = "";
    std::strncpy(m_name, name, sizeof m_name - 1);
    m_name[sizeof m_name - 1] = '\0';
    // Create checks the name's length itself; a cut copy must not pass it.
    // A sender keeps the last communicator's section open for the moment
    // of a message, so a name in use is tried again for a while, each
    // attempt traced by the communicator, before the start fails.
    CBackoff pause(kNameBusyFirstMs, kNameBusyMostMs);
    DWORD waited = 0;
    CommResult r;
    while ((r = m_communicator.Create(name, kSizeFromRegistry, SCOPE_GLOBAL, &CLocalCom::HandlerEntry, this)) ==
               COMM_NAME_IN_USE &&
           waited < kNameBusyWaitMs) {
        const uint32_t ms = pause.Next();
        if (WaitForSingleObject(m_stopping.Handle(), ms) != WAIT_TIMEOUT) break;
        waited += ms;
    }
    if (r != COMM_OK) {
        KQTRACE(KQ_CAT_LIB, devtext::kInitFailed);
        return KQ_FAILED;
    }
    return KQ_DONE;
}

void CLocalCom::BeginShutdown() {
    if (m_stopping.Handle()) m_stopping.Set();
}

void CLocalCom::Close() { m_communicator.Close(false); }

void CLocalCom::Release(const char* name) { m_destinations.Release(name); }

// The communicator frees the block that starts 44 bytes before data, so a
// message without data has nothing of ours to free.
void CLocalCom::FreeReceived(ReceivedMessage* message) {
    if (message->data) m_communicator.FreeReceivedData(message->data);
}

int CLocalCom::Handler(int kind, void* record) {
    if (kind == KIND_RECEIVED) {
        if (!record) return HANDLER_LEFT_IT;
        return OnRequest(static_cast<ReceivedMessage*>(record));
    }
    if (kind == KIND_SEND_RESULT) {
        const SendResult* r = static_cast<const SendResult*>(record);
        if (!r) return HANDLER_LEFT_IT;
        const char* dest = r->destName ? r->destName : "";
        if (r->status == DELIVERY_OK)
            KQTRACE(KQ_CAT_LIB, devtext::kSendSuccess, dest, static_cast<int>(r->packetId));
        else
            KQTRACE(KQ_CAT_LIB, devtext::kSendFailed, dest, static_cast<int>(r->packetId));
        return HANDLER_LEFT_IT;
    }
    KQTRACE(KQ_CAT_LIB, devtext::kHandlerUnknown);
    return HANDLER_LEFT_IT;
}

// Every path takes the message (HANDLER_TOOK_IT): a message left with the receiver
// would only wait there until Close.
int CLocalCom::OnRequest(ReceivedMessage* message) {
    char srcName[sizeof message->srcName];
    std::memcpy(srcName, message->srcName, sizeof srcName);
    srcName[sizeof srcName - 1] = '\0';
    const uint32_t packetId = message->packetId;
    const uint32_t dataLength = message->dataLength;
    const unsigned char* data = message->data;

    // Answers go to srcName. Our own name would feed each answer back in as a
    // new request without end, and an empty name has no mailbox at all.
    const Verdict verdict = Classify(srcName, m_name, data, dataLength);
    if (verdict == Verdict::Unanswerable) {
        KQTRACE(KQ_CAT_LIB, devtext::kRequestUnanswerable, srcName, static_cast<int>(packetId));
        FreeReceived(message);
        return HANDLER_TOOK_IT;
    }

    const bool tooShort = verdict == Verdict::TooShort;
    CRequest* request = new (std::nothrow) CRequest;
    if (!request || (!tooShort && (dataLength > INT_MAX || !request->SetData(data, static_cast<int>(dataLength))))) {
        KQTRACE(KQ_CAT_LIB, devtext::kRequestNoMemory, srcName, static_cast<int>(packetId));
        delete request;
        FreeReceived(message);
        return HANDLER_TOOK_IT;
    }
    // One to three bytes hold no whole command word; such a request is refused
    // below and its command is never looked at.
    const uint32_t commandType = CommandOf(data, dataLength);
    const bool recorded = m_destinations.Add(&request->requestId, srcName, packetId, commandType) == KQ_DONE;
    request->commandType = commandType;
    FreeReceived(message);

    if (!recorded) {
        // Run without an entry, its answers would find none, or the entry of
        // another request that happens to have the same id.
        KQTRACE(KQ_CAT_LIB, devtext::kRequestNotRecorded, srcName, static_cast<int>(packetId));
        if (tooShort) {
            unsigned char refusal[ekq::kRefusalSize];
            WriteRefusal(refusal);
            m_communicator.Send(ekq::MSG_RESPONSE, packetId, srcName, refusal, sizeof refusal);
        } else {
            unsigned char body[ekq::kResponseHeaderSize];
            WriteResponse(body, commandType, static_cast<int32_t>(kNotRecorded), nullptr, 0);
            m_communicator.Send(ekq::MSG_RESPONSE, packetId, srcName, body, sizeof body);
        }
        delete request;
        return HANDLER_TOOK_IT;
    }

    if (!tooShort) {
        // MAIN_THREAD's queue may be full: this thread then waits for room,
        // and so the device's mailbox fills and its writers wait, which is
        // the design's own back-pressure. Dropped only once shutdown began.
        unsigned refusals = 0;
        if (PostRecordPatiently(m_mainThreadId, request, m_stopping.Handle(), &refusals)) {
            if (refusals)
                KQTRACE(KQ_CAT_LIB, devtext::kRequestPostRefused,
                        static_cast<int>(refusals), static_cast<int>(packetId));
            KQTRACE(KQ_CAT_LIB, devtext::kRequestReceived, srcName, static_cast<int>(packetId));
            return HANDLER_TOOK_IT;
        }
        KQTRACE(KQ_CAT_LIB, devtext::kRequestPostFailed, static_cast<int>(packetId),
                static_cast<int>(request->requestId));
    } else {
        KQTRACE(KQ_CAT_LIB, devtext::kRequestNoData, srcName, static_cast<int>(packetId));
        unsigned char refusal[ekq::kRefusalSize];
        WriteRefusal(refusal);
        m_communicator.Send(ekq::MSG_RESPONSE, packetId, srcName, refusal, sizeof refusal);
    }
    m_destinations.Delete(request->requestId);
    delete request;
    return HANDLER_TOOK_IT;
}

// What differs between the two kinds of answer once their route is known:
// the message, its texts, and whether its bytes are dumped before the send.
struct ModuleAnswerPath {
    uint32_t message;
    kq::trace::RowText<uint32_t> released;
    kq::trace::RowText<unsigned> noMemory;
    bool dumpFirst;
};

namespace {
constexpr ModuleAnswerPath kResponse{ekq::MSG_RESPONSE, devtext::kResponseReleased, devtext::kResponseNoMemory,
                                     true};
constexpr ModuleAnswerPath kNotification{ekq::MSG_NOTIFICATION, devtext::kNotificationReleased,
                                         devtext::kNotificationNoMemory, false};
}  // namespace

// The one answer path: a released module's answer is dropped (addressed to
// the marker, it would reach whichever communicator happens to be called
// "RELEASE"), otherwise fill writes and traces the body, which is sent. The
// destination goes unless the caller keeps it for a notification to come.
template <class Fill>
KqResult CLocalCom::Deliver(const ModuleAnswerPath& kind, uint32_t requestId, const Route& route, unsigned size,
                            bool keepDestination, Fill fill) {
    if (CDestinationOfID::IsReleasedName(route.destination)) {
        KQTRACE_ROW(KQ_CAT_LIB, kind.released, requestId);
        m_destinations.Delete(requestId);
        return KQ_DONE;
    }
    std::unique_ptr<unsigned char[]> body(new (std::nothrow) unsigned char[size]);
    if (!body) {
        KQTRACE_ROW(KQ_CAT_LIB, kind.noMemory, size);
        if (!keepDestination) m_destinations.Delete(requestId);
        return KQ_FAILED;
    }
    fill(body.get());
    if (kind.dumpFirst) KQDUMP(KQ_CAT_DUMP, body.get(), size);
    m_communicator.Send(kind.message, route.packetId, route.destination, body.get(), size);
    if (!kind.dumpFirst) KQDUMP(KQ_CAT_DUMP, body.get(), size);
    body.reset();
    if (!keepDestination) m_destinations.Delete(requestId);
    return KQ_DONE;
}

KqResult CLocalCom::ResponseToModule(int keepDestination, uint32_t requestId, int32_t returnCode, const void* data,
                                     int length) {
    Route route;
    if (!m_destinations.Find(requestId, route.destination, &route.packetId, &route.commandType)) {
        KQTRACE(KQ_CAT_LIB, devtext::kResponseNoDestination, static_cast<int>(requestId));
        return KQ_FAILED;
    }
    KQTRACE(KQ_CAT_LIB, devtext::kResponseCodes, static_cast<unsigned>(returnCode),
            static_cast<unsigned>(route.commandType));
    KQTRACE(KQ_CAT_LIB, devtext::kResponseRoute, static_cast<int>(requestId), route.destination,
            static_cast<int>(route.packetId));
    const unsigned extra = ResponseResultLength(returnCode, data, length);
    const unsigned size = static_cast<unsigned>(ekq::kResponseHeaderSize) + extra;
    return Deliver(kResponse, requestId, route, size, keepDestination != 0, [&](unsigned char* body) {
        WriteResponse(body, route.commandType, returnCode, data, extra);
        if (returnCode >= 0)
            KQTRACE(KQ_CAT_LIB, devtext::kResponseLength, static_cast<int>(size));
        else
            KQTRACE(KQ_CAT_LIB, devtext::kResponseError);
    });
}

KqResult CLocalCom::NotificationToModule(uint32_t requestId, uint32_t sendId, int32_t returnCode, const void* data,
                                         int length) {
    Route route;
    if (!m_destinations.Find(requestId, route.destination, &route.packetId, &route.commandType)) {
        KQTRACE(KQ_CAT_LIB, devtext::kNotificationNoDestination, static_cast<int>(sendId), static_cast<int>(requestId));
        return KQ_FAILED;
    }
    KQTRACE(KQ_CAT_LIB, devtext::kNotificationCodes, static_cast<int>(requestId), static_cast<unsigned>(returnCode));
    KQTRACE(KQ_CAT_LIB, devtext::kNotificationIds, static_cast<int>(sendId), static_cast<unsigned>(route.commandType));
    KQTRACE(KQ_CAT_LIB, devtext::kNotificationRoute, route.destination, static_cast<int>(route.packetId));
    const unsigned extra = NotificationResultLength(data, length);
    const unsigned size = static_cast<unsigned>(ekq::kNotificationHeaderSize) + extra;
    // A notification ends the send: its destination always goes.
    return Deliver(kNotification, requestId, route, size, false, [&](unsigned char* body) {
        WriteNotification(body, sendId, returnCode, data, extra);
        if (extra)
            KQTRACE(KQ_CAT_LIB, devtext::kNotificationLength, static_cast<int>(size));
        else
            KQTRACE(KQ_CAT_LIB, devtext::kNotificationError, static_cast<unsigned>(returnCode));
    });
}
