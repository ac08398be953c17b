// Named inter-process communicator: a receiver that owns the mailbox
// "KQReceiver@<name>" and a sender that delivers envelopes to other mailboxes.
#pragma once
#include "CommBase.h"
#include "Buffer.h"
#include "CommResult.h"

#include <cstdint>

class CReceiver;
class CSender;

// Handed to the user handler with kind 0. data points 44 bytes into the
// received buffer; a handler that returns 1 releases it with FreeReceivedData.
struct ReceivedMessage {
    uint32_t type;
    uint32_t packetId;
    char srcName[32];  // terminated within its 32 bytes (unterminated names are dropped)
    unsigned char* data;
    uint32_t dataLength;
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
    // message from kqenv::NewMessage, its payload written: the header is
    // written in place and the buffer goes to the sender's queue.
    CommResult Send(uint32_t type, uint32_t packetId, const char* destName, kq::Buffer&& message);
    void FreeReceivedData(void* data);
    void Close(bool drain);
    // At process exit the receive and send threads are gone and may have died
    // holding their locks: forget them without waiting or locking.
    void AbandonAtProcessExit();

    // The size settled by the last Create (largest dataLength it can receive).
    int Size() const { return m_size; }

    int ReceiveHandler(int kind, void* rawMessage);
    int SendResultHandler(int kind, void* deliveryReport);

private:
    CommHandler m_handler = nullptr;
    void* m_context = nullptr;
    CReceiver* m_receiver = nullptr;
    CSender* m_sender = nullptr;
    char m_name[32] = {};
    int m_size = 0;
};
