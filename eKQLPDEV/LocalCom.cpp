#include "LocalCom.h"

#include "Backoff.h"
#include "ModuleAnswer.h"
#include "RecordPost.h"
#include "Request.h"
#include "TermServ.h"
#include "DeviceTexts.h"
#include "Envelope.h"
#include "Trace.h"
#include "eKQModule.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>

using namespace kqdev;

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
        KQTRACE(KQ_CAT_LIB, text::kInitFailed);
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
        KQTRACE(KQ_CAT_LIB, text::kInitFailed);
        return KQ_FAILED;
    }
    return KQ_DONE;
}

void CLocalCom::BeginShutdown() {
    if (m_stopping.Handle()) m_stopping.Set();
}

void CLocalCom::Close() { m_communicator.Close(false); }

void CLocalCom::Release(const char* name) { m_destinations.Release(name); }

// A request's bytes: the received envelope itself, moved into the record
// (its data stays where it is); copied only from a message that does not
// carry its envelope.
bool CLocalCom::TakeData(ReceivedMessage* message, CRequest* request) {
    kq::Buffer& envelope = message->envelope;
    if (message->dataLength > INT_MAX) return false;
    if (envelope.Size() == kq::env::kEnvelopeHeaderSize + size_t{message->dataLength} &&
        message->data == envelope.Data() + kq::env::kEnvelopeHeaderSize)
        return request->AdoptData(std::move(envelope), kq::env::kEnvelopeHeaderSize) == KQ_DONE;
    return request->SetData(message->data, static_cast<int>(message->dataLength)) == KQ_DONE;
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
            KQTRACE(KQ_CAT_LIB, text::kSendSuccess, dest, r->packetId);
        else
            KQTRACE(KQ_CAT_LIB, text::kSendFailed, dest, r->packetId);
        return HANDLER_LEFT_IT;
    }
    KQTRACE(KQ_CAT_LIB, text::kHandlerUnknown);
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
        KQTRACE(KQ_CAT_LIB, text::kRequestUnanswerable, srcName, packetId);
        return HANDLER_TOOK_IT;
    }

    const bool tooShort = verdict == Verdict::TooShort;
    std::unique_ptr<CRequest> request = NewRequest();
    if (!request || (!tooShort && !TakeData(message, request.get()))) {
        KQTRACE(KQ_CAT_LIB, text::kRequestNoMemory, srcName, packetId);
        return HANDLER_TOOK_IT;
    }
    // One to three bytes hold no whole command word; such a request is refused
    // below and its command is never looked at.
    const uint32_t commandType = CommandOf(data, dataLength);
    const bool recorded = m_destinations.Add(&request->requestId, srcName, packetId, commandType) == KQ_DONE;
    request->commandType = commandType;

    if (!recorded) {
        // Run without an entry, its answers would find none, or the entry of
        // another request that happens to have the same id.
        KQTRACE(KQ_CAT_LIB, text::kRequestNotRecorded, srcName, packetId);
        if (tooShort)
            SendRefusal(packetId, srcName);
        else
            SendBody(ekq::MSG_RESPONSE, packetId, srcName, ekq::kResponseHeaderSize, [&](unsigned char* body) {
                WriteResponse(body, commandType, static_cast<int32_t>(kNotRecorded), nullptr, 0);
            });
        return HANDLER_TOOK_IT;
    }

    if (!tooShort) {
        // MAIN_THREAD's queue may be full: this thread then waits for room,
        // and so the device's mailbox fills and its writers wait, which is
        // the design's own back-pressure. Dropped only once shutdown began.
        unsigned refusals = 0;
        if (PostRecordPatiently(m_mainThreadId, request, m_stopping.Handle(), &refusals)) {
            if (refusals) KQTRACE(KQ_CAT_LIB, text::kRequestPostRefused, refusals, packetId);
            KQTRACE(KQ_CAT_LIB, text::kRequestReceived, srcName, packetId);
            return HANDLER_TOOK_IT;
        }
        // A refused post leaves the record ours.
        KQTRACE(KQ_CAT_LIB, text::kRequestPostFailed, packetId, request->requestId);
    } else {
        KQTRACE(KQ_CAT_LIB, text::kRequestNoData, srcName, packetId);
        SendRefusal(packetId, srcName);
    }
    m_destinations.Delete(request->requestId);
    return HANDLER_TOOK_IT;
}

// Written straight into the message that goes to the sender. Without memory
// nothing is sent, as the communicator itself would send nothing then.
template <class Fill>
bool CLocalCom::SendBody(uint32_t message, uint32_t packetId, const char* destination, size_t size, Fill fill) {
    kq::Buffer envelope;
    if (!kq::env::NewMessage(static_cast<uint32_t>(size), &envelope)) return false;
    fill(kq::env::PayloadOf(envelope));
    m_communicator.Send(message, packetId, destination, std::move(envelope));
    return true;
}

void CLocalCom::SendRefusal(uint32_t packetId, const char* destination) {
    SendBody(ekq::MSG_RESPONSE, packetId, destination, ekq::kRefusalSize, [](unsigned char* body) { WriteRefusal(body); });
}

// What differs between the two kinds of answer once their route is known:
// the message and its texts.
struct ModuleAnswerPath {
    uint32_t message;
    kq::trace::RowText<uint32_t> released;
    kq::trace::RowText<unsigned> noMemory;
};

namespace {
constexpr ModuleAnswerPath kResponse{ekq::MSG_RESPONSE, text::kResponseReleased, text::kResponseNoMemory};
constexpr ModuleAnswerPath kNotification{ekq::MSG_NOTIFICATION, text::kNotificationReleased,
                                         text::kNotificationNoMemory};
}  // namespace

// The one answer path: a released module's answer is dropped (addressed to
// the marker, it would reach whichever communicator happens to be called
// "RELEASE"), otherwise fill writes and traces the body in the message that
// is sent. The body is dumped before the send, which takes the message. The
// destination goes unless the caller keeps it for a notification to come.
template <class Fill>
KqResult CLocalCom::Deliver(const ModuleAnswerPath& kind, uint32_t requestId, const Route& route, unsigned size,
                            bool keepDestination, Fill fill) {
    if (CDestinationOfID::IsReleasedName(route.destination)) {
        KQTRACE_ROW(KQ_CAT_LIB, kind.released, requestId);
        m_destinations.Delete(requestId);
        return KQ_DONE;
    }
    kq::Buffer envelope;
    if (!kq::env::NewMessage(size, &envelope)) {
        KQTRACE_ROW(KQ_CAT_LIB, kind.noMemory, size);
        if (!keepDestination) m_destinations.Delete(requestId);
        return KQ_FAILED;
    }
    unsigned char* body = kq::env::PayloadOf(envelope);
    fill(body);
    KQDUMP(KQ_CAT_DUMP, body, size);
    m_communicator.Send(kind.message, route.packetId, route.destination, std::move(envelope));
    if (!keepDestination) m_destinations.Delete(requestId);
    return KQ_DONE;
}

KqResult CLocalCom::ResponseToModule(int keepDestination, uint32_t requestId, int32_t returnCode, const void* data,
                                     int length) {
    Route route;
    if (!m_destinations.Find(requestId, route.destination, &route.packetId, &route.commandType)) {
        KQTRACE(KQ_CAT_LIB, text::kResponseNoDestination, requestId);
        return KQ_FAILED;
    }
    KQTRACE(KQ_CAT_LIB, text::kResponseCodes, returnCode, route.commandType);
    KQTRACE(KQ_CAT_LIB, text::kResponseRoute, requestId, route.destination, route.packetId);
    const unsigned extra = ResponseResultLength(returnCode, data, length);
    const unsigned size = static_cast<unsigned>(ekq::kResponseHeaderSize) + extra;
    return Deliver(kResponse, requestId, route, size, keepDestination != 0, [&](unsigned char* body) {
        WriteResponse(body, route.commandType, returnCode, data, extra);
        if (returnCode >= 0)
            KQTRACE(KQ_CAT_LIB, text::kResponseLength, size);
        else
            KQTRACE(KQ_CAT_LIB, text::kResponseError);
    });
}

KqResult CLocalCom::NotificationToModule(uint32_t requestId, uint32_t sendId, int32_t returnCode, const void* data,
                                         int length) {
    Route route;
    if (!m_destinations.Find(requestId, route.destination, &route.packetId, &route.commandType)) {
        KQTRACE(KQ_CAT_LIB, text::kNotificationNoDestination, sendId, requestId);
        return KQ_FAILED;
    }
    KQTRACE(KQ_CAT_LIB, text::kNotificationCodes, requestId, returnCode);
    KQTRACE(KQ_CAT_LIB, text::kNotificationIds, sendId, route.commandType);
    KQTRACE(KQ_CAT_LIB, text::kNotificationRoute, route.destination, route.packetId);
    const unsigned extra = NotificationResultLength(data, length);
    const unsigned size = static_cast<unsigned>(ekq::kNotificationHeaderSize) + extra;
    // A notification ends the send: its destination always goes.
    return Deliver(kNotification, requestId, route, size, false, [&](unsigned char* body) {
        WriteNotification(body, sendId, returnCode, data, extra);
        if (extra)
            KQTRACE(KQ_CAT_LIB, text::kNotificationLength, size);
        else
            KQTRACE(KQ_CAT_LIB, text::kNotificationError, returnCode);
    });
}
