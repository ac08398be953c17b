/*
 * Keeps HTTP requests unfinished by answering them without end. The constructor listens on a
 * loopback port and starts one thread for Accept, which gives each connection a thread of its own
 * in Drip. These threads check m_stop between short waits; the destructor sets it, joins them and
 * only then closes the listening socket and releases Winsock.
 */
#include "DripPrinter.h"

#include <ws2tcpip.h>

namespace kqbench {

namespace {

bool Readable(SOCKET s, DWORD ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    // 1500 ms becomes 1 s and 500000 us. A connection closed by the peer counts as readable too,
    // which Drip relies on.
    timeval tv = {static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    return select(0, &set, nullptr, nullptr, &tv) > 0;
}

}  // namespace

DripPrinter::DripPrinter(DWORD dripMs) : m_dripMs(dripMs) {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
    m_winsock = true;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one, which getsockname then reports.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof a;
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 64) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (s != INVALID_SOCKET) closesocket(s);
        return;
    }
    m_listen = s;
    m_port = ntohs(a.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
}

DripPrinter::~DripPrinter() {
    m_stop = true;
    // The acceptor goes first: after it no thread is added, so m_threads can be walked without the
    // lock.
    if (m_acceptor.joinable()) m_acceptor.join();
    for (std::thread& t : m_threads) t.join();
    if (m_listen != INVALID_SOCKET) closesocket(m_listen);
    if (m_winsock) WSACleanup();
}

void DripPrinter::Accept() {
    while (!m_stop) {
        if (!Readable(m_listen, 20)) continue;
        SOCKET s = accept(m_listen, nullptr, nullptr);
        if (s == INVALID_SOCKET) continue;
        auto held = m_lock.Lock();
        m_threads.emplace_back([this, s] { Drip(s); });
    }
}

void DripPrinter::Drip(SOCKET s) {
    // Whatever the request, once its head is in: an answer that never ends.
    std::string head;
    char buffer[4096];
    while (!m_stop && head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        if (!Readable(s, 20)) continue;
        int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nX-Drip: ";
    ++m_dripping;
    // From i = 25 on the byte is 'd', inside a header line that is never ended, so the client
    // keeps waiting for the rest of the head.
    for (size_t i = 0; !m_stop; ++i) {
        const char c = i < answer.size() ? answer[i] : 'd';
        if (send(s, &c, 1, 0) != 1) break;
        // The peer's close shows as something to read.
        if (Readable(s, m_dripMs) && recv(s, buffer, sizeof buffer, 0) <= 0) break;
    }
    --m_dripping;
    closesocket(s);
}

}  // namespace kqbench
