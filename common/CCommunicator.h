// Named inter-process communicator: a receiver that owns the mailbox
// "KQReceiver@<name>" and a sender that delivers envelopes to other mailboxes.
#pragma once
#include "CommBase.h"
#include "Buffer.h"
#include "CommResult.h"

#include <cstdint>
#include <memory>

class CReceiver;
class CSender;
struct DeliveryReport;

// Handed to the user handler with KIND_RECEIVED. envelope holds the whole
// message as it came (the 44-byte header, then the payload); data points at
// its payload and stays valid wherever the envelope's bytes go, so a handler
// may move the envelope out and keep data with it. What the handler leaves
// in envelope is freed when it returns 1 (HANDLER_TOOK_IT), and waits with
// the receiver until Close when it returns 0.
struct ReceivedMessage {
    uint32_t type = 0;
    uint32_t packetId = 0;
    char srcName[32] = {};  // terminated within its 32 bytes (unterminated names are dropped)
    unsigned char* data = nullptr;
    uint32_t dataLength = 0;
    kq::Buffer envelope;
};

// Handed to the user handler with kind 1, once per finished message.
struct SendResult {
    int32_t status;  // DeliveryStatus: 0 delivered, 1 no such mailbox, 2 too long, 3 cannot open, 4 other
    uint32_t type;
    uint32_t packetId;
    const char* destName;
    const unsigned char* data;
    uint32_t dataLength;
};

// kind: HandlerKind; the result of a KIND_RECEIVED call: HandlerResult.
typedef int (*CommHandler)(int kind, void* record, void* context);

// Create's size that asks for the registry setting.
constexpr int kSizeFromRegistry = -1;

class CCommunicator : public CCommBase {
public:
    CCommunicator();
    ~CCommunicator() override;
    CCommunicator(const CCommunicator&) = delete;
    CCommunicator& operator=(const CCommunicator&) = delete;

    // size kSizeFromRegistry: "ReceiverSize" under HKLM "SOFTWARE\ZARNO\eKQAPI" (default 8192);
    // any other size below 1 becomes 1024. scope 1 is the global name scope.
    CommResult Create(const char* name, int size, int scope, CommHandler handler, void* context);
    CommResult Send(uint32_t type, uint32_t packetId, const char* destName, const void* data, uint32_t dataLength);
    // message from kq::env::NewMessage, its payload written: the header is
    // written in place and the buffer goes to the sender's queue.
    CommResult Send(uint32_t type, uint32_t packetId, const char* destName, kq::Buffer&& message);
    // Nothing to do now that the message owns its envelope; kept for the
    // modules that still call it from their handlers.
    void FreeReceivedData(void* data);
    void Close(bool drain);
    // At process exit the receive and send threads are gone and may have died
    // holding their locks: forget them without waiting or locking.
    void AbandonAtProcessExit();

    // The size settled by the last Create (largest dataLength it can receive).
    int Size() const { return m_size; }

    HandlerResult ReceiveHandler(kq::Buffer& record);
    void SendResultHandler(const DeliveryReport& report);

private:
    CommHandler m_handler = nullptr;
    void* m_context = nullptr;
    std::unique_ptr<CReceiver> m_receiver;
    std::unique_ptr<CSender> m_sender;
    char m_name[32] = {};
    int m_size = 0;
};
