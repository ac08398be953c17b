#include "CCommunicator.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Envelope.h"
#include "Receiver.h"
#include "RegistryKey.h"
#include "Sender.h"
#include "CommonTexts.h"
#include "Trace.h"

namespace {
const char kSettingsKey[] = "SOFTWARE\\ZARNO\\eKQAPI";
const char kReceiverSizeValue[] = "ReceiverSize";
const int kRegistryDefaultSize = 8192;
const int kDefaultSize = 1024;

int ReceiveTrampoline(int kind, void* record, void* context) {
    return static_cast<CCommunicator*>(context)->ReceiveHandler(kind, record);
}
int SendResultTrampoline(int kind, void* record, void* context) {
    return static_cast<CCommunicator*>(context)->SendResultHandler(kind, record);
}
}  // namespace

CCommunicator::CCommunicator() = default;

CCommunicator::~CCommunicator() { Close(false); }

CommResult CCommunicator::Create(const char* name, int size, int scope, CommHandler handler, void* context) {
    if (kqenv::NameLength(name) < 0) return COMM_NAME_TOO_LONG;
    if (size == kSizeFromRegistry) {
        CRegistryKey key(HKEY_LOCAL_MACHINE, kSettingsKey, false, 0);
        int value = key.IsOpen() ? int(key.QueryDword(kReceiverSizeValue, 0)) : 0;
        size = value >= 1 ? value : kRegistryDefaultSize;
    }
    if (size < 1) size = kDefaultSize;
    m_size = size;
    KQTRACE(KQ_CAT_COMM, commtext::kCommunicatorCreate, (long)size);
    strcpy(m_name, name);

    m_sender = new (std::nothrow) CSender;
    if (!m_sender) {
        Close(false);
        return COMM_NO_MEMORY;
    }
    if (m_sender->Start(SendResultTrampoline, this) != COMM_OK) {
        Close(false);
        return COMM_CREATE_FAILED;
    }
    m_receiver = new (std::nothrow) CReceiver;
    if (!m_receiver) {
        Close(false);
        return COMM_NO_MEMORY;
    }
    m_handler = handler;
    m_context = context;
    // size + 44 stays within 32 bits for every positive int.
    CommResult r = m_receiver->Create(name, uint32_t(size) + kqenv::kEnvelopeHeaderSize, scope, ReceiveTrampoline, this);
    if (r != COMM_OK) {
        KQTRACE(KQ_CAT_COMM, commtext::kReceiverCreateFailed, r);
        Close(false);
        return r;
    }
    return COMM_OK;
}

CommResult CCommunicator::Send(uint32_t type, uint32_t packetId, const char* destName, const void* data,
                        uint32_t dataLength) {
    if (kqenv::NameLength(destName) < 0) return COMM_NAME_TOO_LONG;
    uint32_t total = 0;
    if (!m_sender || !kqenv::EnvelopeSize(dataLength, &total) || (dataLength && !data)) return COMM_NO_MEMORY;
    unsigned char* envelope = static_cast<unsigned char*>(malloc(total));
    if (!envelope) return COMM_NO_MEMORY;
    kqenv::BuildEnvelope(envelope, type, m_name, packetId, data, dataLength);
    CommResult r = m_sender->Enqueue(destName, envelope, total);
    free(envelope);
    return r;
}

CommResult CCommunicator::Send(uint32_t type, uint32_t packetId, const char* destName, kq::Buffer&& message) {
    kq::Buffer taken(std::move(message));
    if (taken.Size() < kqenv::kEnvelopeHeaderSize) return COMM_NO_MEMORY;
    return Send(type, packetId, destName, kqenv::PayloadOf(taken),
                static_cast<uint32_t>(taken.Size() - kqenv::kEnvelopeHeaderSize));
}

void CCommunicator::FreeReceivedData(void* data) {
    if (m_receiver && data) free(static_cast<unsigned char*>(data) - kqenv::kEnvelopeHeaderSize);
}

void CCommunicator::AbandonAtProcessExit() {
    m_receiver = nullptr;
    m_sender = nullptr;
    m_handler = nullptr;
}

void CCommunicator::Close(bool drain) {
    if (m_receiver) {
        m_receiver->Stop(drain);
        CCommBase* base = m_receiver;
        delete base;
        m_receiver = nullptr;
    }
    if (m_sender) {
        m_sender->Stop(drain);
        CCommBase* base = m_sender;
        delete base;
        m_sender = nullptr;
    }
    m_handler = nullptr;
}

int CCommunicator::ReceiveHandler(int kind, void* rawMessage) {
    if (kind != KIND_RECORD) return HANDLER_LEFT_IT;
    if (!m_handler) {
        KQTRACE(KQ_CAT_COMM, commtext::kNoHandler);
        return HANDLER_LEFT_IT;
    }
    RawMessage* raw = static_cast<RawMessage*>(rawMessage);
    kqenv::EnvelopeFields f;
    if (raw->length <= 0 ||
        !kqenv::ParseEnvelope(static_cast<const unsigned char*>(raw->buffer), size_t(raw->length), &f)) {
        free(raw->buffer);
        return HANDLER_TOOK_IT;
    }
    // A cut name would send the answer to another communicator's mailbox.
    if (!memchr(static_cast<const unsigned char*>(raw->buffer) + ekq::kEnvelopeSrcNameOffset, 0, kqenv::kNameField)) {
        KQTRACE(KQ_CAT_COMM, commtext::kSourceUnterminated, static_cast<unsigned long>(f.packetId));
        free(raw->buffer);
        return HANDLER_TOOK_IT;
    }
    ReceivedMessage message;
    message.type = f.type;
    message.packetId = f.packetId;
    memcpy(message.srcName, f.srcName, sizeof(message.srcName));
    message.data = static_cast<unsigned char*>(raw->buffer) + kqenv::kEnvelopeHeaderSize;
    message.dataLength = f.dataLength;
    return m_handler(KIND_RECEIVED, &message, m_context);
}

int CCommunicator::SendResultHandler(int kind, void* deliveryReport) {
    if (kind != KIND_RECORD || !m_handler) return HANDLER_LEFT_IT;
    DeliveryReport* report = static_cast<DeliveryReport*>(deliveryReport);
    kqenv::EnvelopeFields f;
    if (!kqenv::ParseEnvelopeHeader(static_cast<const unsigned char*>(report->message), report->length, &f))
        return HANDLER_LEFT_IT;
    SendResult result;
    result.status = report->status;
    result.type = f.type;
    result.packetId = f.packetId;
    result.destName = report->destName;
    result.data = f.data;
    result.dataLength = f.dataLength;
    m_handler(KIND_SEND_RESULT, &result, m_context);
    return HANDLER_LEFT_IT;
}
