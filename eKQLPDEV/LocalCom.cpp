#include "LocalCom.h"

#include "NoCase.h"
#include "RecordPost.h"
#include "Request.h"
#include "Trace.h"

#include <climits>
#include <cstring>
#include <new>

namespace {

const uint32_t kTypeNotification = 1;
const uint32_t kTypeResponse = 3;
const uint32_t kNotifySendResult = 0x20030001u;
const uint32_t kDataTooShort = 0xF0000002u;
const uint32_t kMinRequestLength = 5;
const unsigned kResponseHeader = 8;
const unsigned kNotificationHeader = 12;

void PutWord(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetWord(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Result bytes that may be appended: none for a null buffer or a length that
// is not positive, and never so many that the body size would overflow.
unsigned UsableLength(const void* data, int length, unsigned header) {
    if (!data || length <= 0) return 0;
    if (static_cast<unsigned>(length) > UINT_MAX / 2 - header) return 0;
    return static_cast<unsigned>(length);
}

} // namespace

CLocalCom::~CLocalCom() { Close(); }

int CLocalCom::HandlerEntry(int kind, void* record, void* context) {
    return static_cast<CLocalCom*>(context)->Handler(kind, record);
}

int CLocalCom::Init(DWORD mainThreadId, const char* name) {
    m_mainThreadId = mainThreadId;
    if (!name) name = "";
    std::strncpy(m_name, name, sizeof m_name - 1);
    m_name[sizeof m_name - 1] = '\0';
    // Create checks the name's length itself; a cut copy must not pass it.
    if (m_communicator.Create(name, -1, 1, &CLocalCom::HandlerEntry, this) != 0) {
        KQTRACE(KQ_CAT_LIB, "Create communicator failed");
        return 0;
    }
    return 1;
}

void CLocalCom::Close() { m_communicator.Close(false); }

void CLocalCom::Release(const char* name) { m_destinations.Release(name); }

int CLocalCom::Handler(int kind, void* record) {
    if (kind == 0) {
        if (!record) return 0;
        return OnRequest(static_cast<ReceivedMessage*>(record));
    }
    if (kind == 1) {
        const SendResult* r = static_cast<const SendResult*>(record);
        if (!r) return 0;
        const char* dest = r->destName ? r->destName : "";
        if (r->status == 0)
            KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [HANDLER] Send success [destName:%s, packetId:%d]", dest,
                    static_cast<int>(r->packetId));
        else
            KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [HANDLER] Send failed [destName:%s, packetId:%d]", dest,
                    static_cast<int>(r->packetId));
        return 0;
    }
    KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [HANDLER] unknown command");
    return 0;
}

// Every path takes the message (result 1): a message left with the receiver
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
    if (!srcName[0] || EqualNoCase(srcName, m_name)) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [HANDLER] request refused, no answer possible [srcName:%s, packetId:%d]",
                srcName, static_cast<int>(packetId));
        m_communicator.FreeReceivedData(message->data);
        return 1;
    }

    const bool tooShort = !data || dataLength < kMinRequestLength;
    CRequest* request = new (std::nothrow) CRequest;
    if (!request || (!tooShort && (dataLength > INT_MAX || !request->SetData(data, static_cast<int>(dataLength))))) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [HANDLER] no memory for the request [srcName:%s, packetId:%d]", srcName,
                static_cast<int>(packetId));
        delete request;
        m_communicator.FreeReceivedData(message->data);
        return 1;
    }
    // One to three bytes hold no whole command word; such a request is refused
    // below and its command is never looked at.
    const uint32_t commandType = (data && dataLength >= 4) ? GetWord(data) : 0;
    const bool recorded = m_destinations.Add(&request->requestId, srcName, packetId, commandType) == 1;
    request->commandType = commandType;
    m_communicator.FreeReceivedData(message->data);

    if (!tooShort) {
        if (PostRecord(m_mainThreadId, request)) {
            KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [HANDLER] Received [destName:%s, packetId:%d]", srcName,
                    static_cast<int>(packetId));
            return 1;
        }
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [HANDLER] PostThreadMessage ERROR %d %d", static_cast<int>(packetId),
                static_cast<int>(request->requestId));
    } else {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [HANDLER] NO DATA %s, %d", srcName, static_cast<int>(packetId));
        unsigned char refusal[4];
        PutWord(refusal, kDataTooShort);
        m_communicator.Send(kTypeResponse, packetId, srcName, refusal, sizeof refusal);
    }
    // Id 0 of a request that was never recorded may belong to someone else.
    if (recorded) m_destinations.Delete(request->requestId);
    delete request;
    return 1;
}

int CLocalCom::ResponseToModule(int keepDestination, uint32_t requestId, int32_t returnCode, const void* data,
                                int length) {
    char destination[32] = {};
    uint32_t packetId = 0;
    uint32_t commandType = 0;
    if (!m_destinations.Find(requestId, destination, &packetId, &commandType)) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [RESPONSE_TO_MODULE] can't find destination [ requestId:%d ]",
                static_cast<int>(requestId));
        return 0;
    }
    KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [RESPONSE_TO_MODULE] send [ returnCode:%x, commandType:%x ]",
            static_cast<unsigned>(returnCode), static_cast<unsigned>(commandType));
    KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [RESPONSE_TO_MODULE] send [ requestId:%d, destination:%s, packetId:%d ]",
            static_cast<int>(requestId), destination, static_cast<int>(packetId));

    if (CDestinationOfID::IsReleasedName(destination)) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [RESPONSE_TO_MODULE] this request is released [requestId:%d]",
                static_cast<int>(requestId));
        m_destinations.Delete(requestId);
        return 1;
    }

    const unsigned extra = returnCode >= 0 ? UsableLength(data, length, kResponseHeader) : 0;
    const unsigned size = kResponseHeader + extra;
    unsigned char* body = new (std::nothrow) unsigned char[size];
    if (!body) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [RESPONSE_TO_MODULE] no memory for [length:%d ]", static_cast<int>(size));
        if (!keepDestination) m_destinations.Delete(requestId);
        return 0;
    }
    PutWord(body, commandType);
    PutWord(body + 4, static_cast<uint32_t>(returnCode));
    if (returnCode >= 0) {
        if (extra) std::memcpy(body + kResponseHeader, data, extra);
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [RESPONSE_TO_MODULE] send [length:%d ]", static_cast<int>(size));
    } else {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [RESPONSE_TO_MODULE] send error ");
    }
    KQDUMP(KQ_CAT_DUMP, body, size);
    m_communicator.Send(kTypeResponse, packetId, destination, body, size);
    delete[] body;

    if (!keepDestination) m_destinations.Delete(requestId);
    return 1;
}

int CLocalCom::NotificationToModule(uint32_t requestId, uint32_t sendId, int32_t returnCode, const void* data,
                                    int length) {
    char destination[32] = {};
    uint32_t packetId = 0;
    uint32_t commandType = 0;
    if (!m_destinations.Find(requestId, destination, &packetId, &commandType)) {
        KQTRACE(KQ_CAT_LIB,
                "[eKQAPI:eKQLPDEV] [NOTIFICATION_TO_MODULE] can't find destination [ sendId:%d, requestId:%d ]",
                static_cast<int>(sendId), static_cast<int>(requestId));
        return 0;
    }
    KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [NOTIFICATION_TO_MODULE] send [ requestId:%d, returnCode:%x ]",
            static_cast<int>(requestId), static_cast<unsigned>(returnCode));
    KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [NOTIFICATION_TO_MODULE] send [ sendId:%d, commandType:%x ]",
            static_cast<int>(sendId), static_cast<unsigned>(commandType));
    KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [NOTIFICATION_TO_MODULE] send [ destination:%s, packetId:%d ]", destination,
            static_cast<int>(packetId));

    // A released module is gone; addressed to the marker, the notification
    // would reach whichever communicator happens to be called "RELEASE".
    if (CDestinationOfID::IsReleasedName(destination)) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [NOTIFICATION_TO_MODULE] this request is released [requestId:%d]",
                static_cast<int>(requestId));
        m_destinations.Delete(requestId);
        return 1;
    }

    const unsigned extra = UsableLength(data, length, kNotificationHeader);
    const unsigned size = kNotificationHeader + extra;
    unsigned char* body = new (std::nothrow) unsigned char[size];
    if (!body) {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [NOTIFICATION_TO_MODULE] no memory for [ length:%d ]",
                static_cast<int>(size));
        m_destinations.Delete(requestId);
        return 0;
    }
    PutWord(body, kNotifySendResult);
    PutWord(body + 4, static_cast<uint32_t>(returnCode));
    PutWord(body + 8, sendId);
    if (extra) {
        std::memcpy(body + kNotificationHeader, data, extra);
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [NOTIFICATION_TO_MODULE] send [ length:%d ]", static_cast<int>(size));
    } else {
        KQTRACE(KQ_CAT_LIB, "[eKQAPI:eKQLPDEV] [NOTIFICATION_TO_MODULE] send error [code:%x]",
                static_cast<unsigned>(returnCode));
    }
    m_communicator.Send(kTypeNotification, packetId, destination, body, size);
    KQDUMP(KQ_CAT_DUMP, body, size);
    delete[] body;

    m_destinations.Delete(requestId);
    return 1;
}
