// The device's side of KQPReceive, for tests that load a provider in their
// own process.
#pragma once
#include <windows.h>

#include "KQProvider.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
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
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_got.empty(); }))
            return std::nullopt;
        Got g = m_got.front();
        m_got.pop_front();
        return g;
    }
    // Waits for the thread to end (it does after -6).
    bool Ended(DWORD timeoutMs) {
        std::unique_lock<std::mutex> lock(m_lock);
        bool ended = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_ended; });
        lock.unlock();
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
            std::lock_guard<std::mutex> lock(m_lock);
            m_got.push_back(g);
            if (g.result == -6) m_ended = true;
            m_changed.notify_all();
            if (m_ended) return;
        }
    }

    const ProviderInfo* m_info;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Got> m_got;
    bool m_ended = false;
    std::thread m_thread;
};

}  // namespace kqtest
