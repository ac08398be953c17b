/*
 * Ties a sender and a receiver together under one mailbox name and turns their raw callbacks into
 * typed records for one user handler. Create starts the sender, then the receiver, and undoes both
 * through Close if a step fails. Outgoing data is wrapped in an envelope carrying m_name as its
 * source and queued on the sender. Incoming envelopes and delivery reports come back through the
 * trampolines, whose context is the communicator itself, and reach the handler as ReceivedMessage
 * or SendResult.
 */
#include "CCommunicator.h"

#include <cstring>
#include <new>
#include <utility>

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

HandlerResult ReceiveTrampoline(kq::Buffer& record, void* context) {
    return static_cast<CCommunicator*>(context)->ReceiveHandler(record);
}
void SendResultTrampoline(const DeliveryReport& report, void* context) {
    static_cast<CCommunicator*>(context)->SendResultHandler(report);
}
}  // namespace

CCommunicator::CCommunicator() = default;

CCommunicator::~CCommunicator() { Close(false); }

CommResult CCommunicator::Create(const char* name, int size, int scope, CommHandler handler, void* context) {
    if (kq::env::NameLength(name) < 0) return COMM_NAME_TOO_LONG;
    // A missing key or value reads as 0, and a DWORD above 0x7FFFFFFF turns negative as an int, so
    // both end at 8192. An explicit size of 0 skips this branch and becomes 1024 below.
    if (size == kSizeFromRegistry) {
        CRegistryKey key(HKEY_LOCAL_MACHINE, kSettingsKey, false, 0);
        int value = key.IsOpen() ? int(key.QueryDword(kReceiverSizeValue, 0)) : 0;
        size = value >= 1 ? value : kRegistryDefaultSize;
    }
    if (size < 1) size = kDefaultSize;
    m_size = size;
    KQTRACE(KQ_CAT_COMM, kq::commtext::kCommunicatorCreate, size);
    // The copy has no bound of its own; it relies on the NameLength check at the top.
    strcpy(m_name, name);

    m_sender.reset(new (std::nothrow) CSender);
    if (!m_sender) {
        Close(false);
        return COMM_NO_MEMORY;
    }
    if (m_sender->Start(SendResultTrampoline, this) != COMM_OK) {
        Close(false);
        return COMM_CREATE_FAILED;
    }
    m_receiver.reset(new (std::nothrow) CReceiver);
    if (!m_receiver) {
        Close(false);
        return COMM_NO_MEMORY;
    }
    // Set before the receiver exists, because ReceiveHandler leaves a record unhandled while
    // m_handler is null.
    m_handler = handler;
    m_context = context;
    // size + 44 stays within 32 bits for every positive int.
    CommResult r = m_receiver->Create(name, uint32_t(size) + kq::env::kEnvelopeHeaderSize, scope, ReceiveTrampoline, this);
    if (r != COMM_OK) {
        KQTRACE(KQ_CAT_COMM, kq::commtext::kReceiverCreateFailed, r);
        Close(false);
        return r;
    }
    return COMM_OK;
}

CommResult CCommunicator::Send(uint32_t type, uint32_t packetId, const char* destName, const void* data,
                        uint32_t dataLength) {
    if (kq::env::NameLength(destName) < 0) return COMM_NAME_TOO_LONG;
    kq::Buffer message;
    if (!m_sender || (dataLength && !data) || !kq::env::NewMessage(dataLength, &message)) return COMM_NO_MEMORY;
    if (dataLength) memcpy(kq::env::PayloadOf(message), data, dataLength);
    return Send(type, packetId, destName, std::move(message));
}

CommResult CCommunicator::Send(uint32_t type, uint32_t packetId, const char* destName, kq::Buffer&& message) {
    // Taken before the checks, so the caller's buffer is given up even when an error is returned.
    kq::Buffer taken(std::move(message));
    if (kq::env::NameLength(destName) < 0) return COMM_NAME_TOO_LONG;
    if (!m_sender || taken.Size() < kq::env::kEnvelopeHeaderSize) return COMM_NO_MEMORY;
    // The size check above keeps this subtraction from wrapping: a 144-byte buffer gives a payload
    // length of 100.
    kq::env::BuildEnvelopeHeader(taken.Data(), type, m_name, packetId,
                               static_cast<uint32_t>(taken.Size() - kq::env::kEnvelopeHeaderSize));
    return m_sender->Enqueue(destName, std::move(taken));
}

void CCommunicator::FreeReceivedData(void*) {}

void CCommunicator::AbandonAtProcessExit() {
    // Their destructors would wait for the threads and take the locks.
    (void)m_receiver.release();
    (void)m_sender.release();
    m_handler = nullptr;
}

// The receiver stops first, so a handler still running can answer through m_sender. The handler is
// cleared last, so results reported while the sender stops still reach it. A second call finds
// both pointers empty.
void CCommunicator::Close(bool drain) {
    if (m_receiver) {
        m_receiver->Stop(drain);
        m_receiver.reset();
    }
    if (m_sender) {
        m_sender->Stop(drain);
        m_sender.reset();
    }
    m_handler = nullptr;
}

HandlerResult CCommunicator::ReceiveHandler(kq::Buffer& record) {
    if (!m_handler) {
        KQTRACE(KQ_CAT_COMM, kq::commtext::kNoHandler);
        return HANDLER_LEFT_IT;
    }
    kq::env::EnvelopeFields f;
    // A malformed envelope counts as taken, so it is dropped instead of waiting with the receiver.
    if (!kq::env::ParseEnvelope(record.Data(), record.Size(), &f)) return HANDLER_TOOK_IT;
    // A cut name would send the answer to another communicator's mailbox.
    if (!memchr(record.Data() + ekq::kEnvelopeSrcNameOffset, 0, kq::env::kNameField)) {
        KQTRACE(KQ_CAT_COMM, kq::commtext::kSourceUnterminated, f.packetId);
        return HANDLER_TOOK_IT;
    }
    ReceivedMessage message;
    message.type = f.type;
    message.packetId = f.packetId;
    memcpy(message.srcName, f.srcName, sizeof(message.srcName));
    message.data = kq::env::PayloadOf(record);
    message.dataLength = f.dataLength;
    message.envelope = std::move(record);
    if (m_handler(KIND_RECEIVED, &message, m_context) == HANDLER_TOOK_IT) return HANDLER_TOOK_IT;
    // The envelope was moved out of record above, so a message left by the handler must be handed
    // back.
    record = std::move(message.envelope);
    return HANDLER_LEFT_IT;
}

void CCommunicator::SendResultHandler(const DeliveryReport& report) {
    if (!m_handler) return;
    kq::env::EnvelopeFields f;
    if (!kq::env::ParseEnvelopeHeader(static_cast<const unsigned char*>(report.message), report.length, &f)) return;
    SendResult result;
    result.status = report.status;
    result.type = f.type;
    result.packetId = f.packetId;
    // Borrowed from the report, not copied.
    result.destName = report.destName;
    result.data = f.data;
    result.dataLength = f.dataLength;
    m_handler(KIND_SEND_RESULT, &result, m_context);
}
