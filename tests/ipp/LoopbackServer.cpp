/*
 * Listens on a loopback port and gives each accepted socket to a callback on a new thread. Start
 * stores both callbacks before the accept thread exists, so that thread finds them set. The loop
 * waits for a connection in short slices, which lets it notice the stop flag. The destructor
 * raises that flag, joins the accept thread, then the connection threads, and only then closes the
 * listening socket.
 */
#include "LoopbackServer.h"

namespace kqtest {

namespace {
constexpr DWORD kSliceMs = 20;  // how soon the accept loop sees that it is to stop
}

bool Readable(SOCKET s, DWORD ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // 1500 ms splits into 1 s and 500000 microseconds.
    timeval tv = {static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    return select(0, &set, nullptr, nullptr, &tv) > 0;
}

bool LoopbackServer::Start(std::function<void(SOCKET)> serve, std::function<void()> accepted) {
    m_serve = std::move(serve);
    m_accepted = std::move(accepted);
    if (WSAStartup(MAKEWORD(2, 2), &m_wsa) != 0) return false;
    m_winsock = true;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The port stays 0, so bind picks a free one and getsockname reads it back into a.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof a;
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 64) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (s != INVALID_SOCKET) closesocket(s);
        return false;
    }
    m_listen = s;
    m_port = ntohs(a.sin_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

LoopbackServer::~LoopbackServer() {
    m_stop = true;
    if (m_acceptor.joinable()) m_acceptor.join();
    std::vector<std::thread> connections;
    {
        auto held = m_lock.Lock();
        // The acceptor is joined by now, so no thread can join the list after this swap.
        connections.swap(m_connections);
    }
    for (std::thread& t : connections) t.join();
    if (m_listen != INVALID_SOCKET) closesocket(m_listen);
    if (m_winsock) WSACleanup();
}

void LoopbackServer::AcceptLoop() {
    while (!m_stop) {
        if (!Readable(m_listen, kSliceMs)) continue;
        SOCKET s = accept(m_listen, nullptr, nullptr);
        if (s == INVALID_SOCKET) continue;
        if (m_accepted) m_accepted();
        auto held = m_lock.Lock();
        m_connections.emplace_back([this, s] { m_serve(s); });
    }
}

}  // namespace kqtest
