// A client module's end of the protocol: its own communicator, one request
// out, and the answers that come back for it, waited for with a time-out.
#pragma once
#include "CCommunicator.h"
#include "eKQModule.h"
#include "Lock.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kqclient {

struct Message {
    uint32_t type = 0;
    uint32_t packetId = 0;
    std::string data;
};

class ClientModule {
public:
    ClientModule();
    ~ClientModule();
    ClientModule(const ClientModule&) = delete;
    ClientModule& operator=(const ClientModule&) = delete;

    // CCommunicator::Create's result (0 success).
    int Open(const char* ownName, int size);
    // Queues the request; CCommunicator::Send's result (0 success).
    int Request(const char* device, uint32_t packetId, const void* data, uint32_t length);
    enum class Wait { Got, TimedOut, Interrupted };
    // The delivery status of the request with packetId (0 delivered).
    Wait WaitDelivery(uint32_t packetId, DWORD timeoutMs, int* status);
    // Takes the first message of this type and packet id, waiting up to timeoutMs.
    Wait WaitMessage(uint32_t type, uint32_t packetId, DWORD timeoutMs, Message* out);

private:
    static int HandlerEntry(int kind, void* record, void* context);
    int Handler(int kind, void* record);
    template <class Take>
    Wait WaitFor(DWORD timeoutMs, Take take);

    CCommunicator m_communicator;
    kq::CLock m_lock;
    kq::UniqueKernelHandle m_arrived;  // auto-reset: something was added
    std::vector<Message> m_messages;
    std::vector<std::pair<uint32_t, int>> m_deliveries;  // packet id, status
};

}  // namespace kqclient
