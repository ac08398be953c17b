/*
 * Turns the communicator's callbacks into answers a caller can wait for. Handler copies each
 * received message or delivery result into a list under m_lock and then sets m_arrived. The two
 * public waits search those lists on the caller's thread and sleep on the event between looks.
 * Open comes before the first request, and an answer that arrives before its wait begins stays in
 * its list until it is taken.
 */
#include "ClientModule.h"

#include "Interrupt.h"
#include "TermServ.h"

#include <new>

namespace kqclient {

ClientModule::ClientModule() : m_arrived(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

// Members are destroyed in reverse order, so without the explicit Close the lists, m_arrived and
// m_lock would go before m_communicator, while Handler could still be using them.
ClientModule::~ClientModule() {
    // The communicator's threads call the handler; stop them first.
    m_communicator.Close(false);
}

int ClientModule::Open(const char* ownName, int size) {
    if (!m_arrived) return COMM_CREATE_FAILED;
    return m_communicator.Create(ownName, size, SCOPE_GLOBAL, &ClientModule::HandlerEntry, this);
}

int ClientModule::Request(const char* device, uint32_t packetId, const void* data, uint32_t length) {
    return m_communicator.Send(ekq::MSG_REQUEST, packetId, device, data, length);
}

int ClientModule::HandlerEntry(int kind, void* record, void* context) {
    return static_cast<ClientModule*>(context)->Handler(kind, record);
}

int ClientModule::Handler(int kind, void* record) {
    if (kind == KIND_RECEIVED) {
        ReceivedMessage* m = static_cast<ReceivedMessage*>(record);
        {
            auto held = m_lock.Lock();
            Message copy;
            copy.type = m->type;
            copy.packetId = m->packetId;
            // Copied by length, so NULs inside the data survive.
            copy.data.assign(reinterpret_cast<const char*>(m->data), m->dataLength);
            m_messages.push_back(copy);
        }
        SetEvent(m_arrived.Get());
        return HANDLER_TOOK_IT;
    }
    if (kind == KIND_SEND_RESULT) {
        SendResult* r = static_cast<SendResult*>(record);
        {
            auto held = m_lock.Lock();
            m_deliveries.emplace_back(r->packetId, r->status);
        }
        SetEvent(m_arrived.Get());
    }
    return HANDLER_LEFT_IT;
}

// Runs take under the lock until it succeeds. timeoutMs covers the whole wait, not each sleep;
// with 0, take still runs once.
template <class Take>
ClientModule::Wait ClientModule::WaitFor(DWORD timeoutMs, Take take) {
    std::vector<HANDLE> handles = {m_arrived.Get()};
    const std::vector<HANDLE>& interrupts = InterruptHandles();
    handles.insert(handles.end(), interrupts.begin(), interrupts.end());
    DWORD start = GetTickCount();
    for (;;) {
        {
            auto held = m_lock.Lock();
            // Look before sleeping: one signal of the auto-reset event may stand for several
            // arrivals, or for one that another wait wants.
            if (take()) return Wait::Got;
        }
        // Unsigned subtraction survives the tick count's wrap: start 0xFFFFFFF0 and now 0x10 give
        // 32.
        DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs) return Wait::TimedOut;
        DWORD w = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, timeoutMs - spent);
        // Index 0 is m_arrived, interrupts start at 1. An arrival or a time-out goes round again,
        // so take gets a last look.
        if (w > WAIT_OBJECT_0 && w < WAIT_OBJECT_0 + handles.size()) return Wait::Interrupted;
    }
}

ClientModule::Wait ClientModule::WaitDelivery(uint32_t packetId, DWORD timeoutMs, int* status) {
    return WaitFor(timeoutMs, [&] {
        for (size_t i = 0; i < m_deliveries.size(); ++i) {
            if (m_deliveries[i].first == packetId) {
                *status = m_deliveries[i].second;
                m_deliveries.erase(m_deliveries.begin() + static_cast<long>(i));
                return true;
            }
        }
        return false;
    });
}

ClientModule::Wait ClientModule::WaitMessage(uint32_t type, uint32_t packetId, DWORD timeoutMs, Message* out) {
    return WaitFor(timeoutMs, [&] {
        for (size_t i = 0; i < m_messages.size(); ++i) {
            if (m_messages[i].type == type && m_messages[i].packetId == packetId) {
                *out = m_messages[i];
                m_messages.erase(m_messages.begin() + static_cast<long>(i));
                return true;
            }
        }
        return false;
    });
}

}  // namespace kqclient
