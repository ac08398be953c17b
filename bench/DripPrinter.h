// A printer on 127.0.0.1 that takes every request and answers it a byte at a
// time, one every dripMs, without end: the printer of the fairness figure,
// whose requests stay in flight while a healthy printer is timed.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include "Lock.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kqbench {

class DripPrinter {
public:
    explicit DripPrinter(DWORD dripMs);
    ~DripPrinter();
    DripPrinter(const DripPrinter&) = delete;
    DripPrinter& operator=(const DripPrinter&) = delete;

    bool Ok() const { return m_listen != INVALID_SOCKET; }
    std::string Uri() const { return "ipp://127.0.0.1:" + std::to_string(m_port) + "/ipp/print"; }
    // Requests it is dripping an answer to now.
    unsigned Dripping() const { return m_dripping.load(); }

private:
    void Accept();
    void Drip(SOCKET s);

    DWORD m_dripMs;
    bool m_winsock = false;
    SOCKET m_listen = INVALID_SOCKET;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<unsigned> m_dripping{0};
    kq::CLock m_lock;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

}  // namespace kqbench
