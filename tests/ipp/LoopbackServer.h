// A TCP server on 127.0.0.1 for the tests' scripted printers and peers: a
// port of its own, an accept loop, a thread per connection. Going, it stops
// the loop and waits for every connection's thread; its owner declares it
// last, so it goes first, before anything the connections use.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include "Lock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace kqtest {

class LoopbackServer {
public:
    LoopbackServer() = default;
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Listens and accepts from now on: accepted (optional) runs for each
    // connection before serve gets it on a thread of its own. False when no
    // port could be had.
    bool Start(std::function<void(SOCKET)> serve, std::function<void()> accepted = nullptr);
    bool Ok() const { return m_listen != INVALID_SOCKET; }
    uint16_t Port() const { return m_port; }
    // Set once the server is going: connections end what they do.
    bool Stopping() const { return m_stop; }

private:
    void AcceptLoop();

    std::function<void(SOCKET)> m_serve;
    std::function<void()> m_accepted;
    WSADATA m_wsa = {};
    bool m_winsock = false;
    SOCKET m_listen = INVALID_SOCKET;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    kq::CLock m_lock;
    std::vector<std::thread> m_connections;
};

// Whether s has something to read (or a connection to accept) within ms.
bool Readable(SOCKET s, DWORD ms);

}  // namespace kqtest
