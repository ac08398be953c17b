// The device's side of KQPReceive, for tests that load a provider in their
// own process.
#pragma once
#include <windows.h>

#include "Lock.h"

#include "KQProvider.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <thread>

namespace kqtest {

struct Got {
    int32_t first = 0;        // result of the first KQPReceive of this reply
    uint32_t firstSize = 0;
    int32_t result = 0;       // final result
    uint32_t requestId = 0;
    std::string bytes;
};

// Runs the device's side of KQPReceive on a thread of its own: a first call
// offering no room, a second with exactly the room asked for.
class Receiver {
public:
    explicit Receiver(const ProviderInfo* info) : m_info(info), m_thread([this] { Loop(); }) {}
    ~Receiver() {
        if (m_thread.joinable()) {
            m_info->ReceiveCancel();
            m_thread.join();
        }
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    std::optional<Got> Next(DWORD timeoutMs = 10000) {
        auto held = m_lock.Lock();
        if (!m_changed.WaitUntil(held, timeoutMs, [&] { return !m_got.empty(); }))
            return std::nullopt;
        Got g = m_got.front();
        m_got.pop_front();
        return g;
    }
    // Waits for the thread to end (it does after -6).
    bool Ended(DWORD timeoutMs) {
        bool ended = false;
        {
            auto held = m_lock.Lock();
            ended = m_changed.WaitUntil(held, timeoutMs, [&] { return m_ended; });
        }
        if (ended) m_thread.join();
        return ended;
    }

private:
    void Loop() {
        for (;;) {
            Got g;
            uint32_t size = 0;
            char none[1];
            g.first = m_info->KQPReceive(&g.requestId, none, &size);
            g.firstSize = size;
            g.result = g.first;
            if (g.first == -5) {
                std::string buffer(size, '\0');
                g.result = m_info->KQPReceive(&g.requestId, &buffer[0], &size);
                if (g.result >= 0) g.bytes = buffer.substr(0, size);
            }
            auto held = m_lock.Lock();
            m_got.push_back(g);
            if (g.result == -6) m_ended = true;
            m_changed.WakeAll();
            if (m_ended) return;
        }
    }

    const ProviderInfo* m_info;
    kq::CLock m_lock;
    kq::CCondition m_changed;
    std::deque<Got> m_got;
    bool m_ended = false;
    std::thread m_thread;
};

}  // namespace kqtest
