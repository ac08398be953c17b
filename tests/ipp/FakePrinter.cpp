/*
 * Plays a scripted printer over loopback sockets. The server hands each connection to Serve, which
 * loops through ReadRequest, Pick and Play until one of them ends the connection. m_lock guards
 * the script, its play counts, the recorded requests and the connection counters, and is not held
 * during socket calls or sleeps, so a test can inspect or replace the script while an answer is
 * playing. Waits on a quiet peer are cut into short slices so that a stopping server is noticed.
 */
#include "FakePrinter.h"

#include "IppBytes.h"

#include <ws2tcpip.h>

#include <chrono>
#include <cstdio>

namespace kqtest {

namespace {

constexpr size_t kMaxRequest = 4 * 1024 * 1024;
constexpr DWORD kSliceMs = 20;

size_t ContentLength(const std::string& head) {
    std::string lower;
    for (char c : head) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // The leading line break ties the match to the start of a header line. Lowercasing keeps the
    // length, so the offset is also valid in head; 17 is the length of the search text.
    size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return static_cast<size_t>(std::strtoul(head.c_str() + at + 17, nullptr, 10));
}

}  // namespace

// The handler captures this and may run on a connection as soon as Start is called, so the members
// it uses must be constructed before m_server.
FakePrinter::FakePrinter() { m_server.Start([this](SOCKET s) { Serve(s); }); }

FakePrinter::~FakePrinter() = default;

void FakePrinter::Script(const std::vector<FakeAnswer>& answers) {
    auto held = m_lock.Lock();
    m_script = answers;
    // Counts run parallel to m_script by index, so both are replaced under one lock and a new
    // script starts unplayed.
    m_played.assign(answers.size(), 0);
}

std::vector<std::string> FakePrinter::Requests() {
    auto held = m_lock.Lock();
    return m_requests;
}

size_t FakePrinter::Connections() {
    auto held = m_lock.Lock();
    return m_connections;
}

bool FakePrinter::WaitClosedByPeer(size_t count, DWORD timeoutMs) {
    auto held = m_lock.Lock();
    return m_changed.WaitUntil(held, timeoutMs, [&] { return m_closedByPeer >= count; });
}

// Records the request, then takes the first entry whose conditions all hold. With times = 1 on
// entry 0 and an unrestricted entry 1, the first matching request raises m_played[0] to 1 and the
// next falls through to entry 1. A request that matches nothing is met with silence. The answer is
// returned by value, so it outlives a later Script call.
FakeAnswer FakePrinter::Pick(const std::string& request, unsigned onConnection) {
    auto held = m_lock.Lock();
    m_requests.push_back(request);
    for (size_t i = 0; i < m_script.size(); ++i) {
        const FakeAnswer& a = m_script[i];
        if ((a.when.empty() || request.find(a.when) != std::string::npos) &&
            (a.onRequest == 0 || a.onRequest == onConnection) && (a.times == 0 || m_played[i] < a.times)) {
            ++m_played[i];
            return a;
        }
    }
    FakeAnswer none;
    none.silent = true;
    return none;
}

bool FakePrinter::ReadRequest(SOCKET s, std::string* request) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t headEnd = std::string::npos;
    size_t want = 0;
    char buffer[16384];
    while (!m_server.Stopping() && std::chrono::steady_clock::now() < until) {
        if (headEnd != std::string::npos && request->size() >= want) return true;
        if (!Readable(s, kSliceMs)) continue;
        int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        request->append(buffer, static_cast<size_t>(n));
        if (request->size() > kMaxRequest) return false;
        // The length is fixed once, when the blank line arrives: a head end at 100 and a
        // Content-Length of 40 give want = 144. The substring keeps the last header's line break.
        if (headEnd == std::string::npos && (headEnd = request->find("\r\n\r\n")) != std::string::npos)
            want = headEnd + 4 + ContentLength(request->substr(0, headEnd + 2));
    }
    return false;
}

bool FakePrinter::WaitPeerGone(SOCKET s) {
    char buffer[4096];
    while (!m_server.Stopping()) {
        if (!Readable(s, kSliceMs)) continue;
        if (recv(s, buffer, sizeof buffer, 0) <= 0) return true;
    }
    return false;
}

bool FakePrinter::Play(SOCKET s, const FakeAnswer& a, const std::string& request, bool* peerGone) {
    std::string bytes = a.bytes;
    size_t body = bytes.find("\r\n\r\n");
    size_t requestBody = request.find("\r\n\r\n");
    // The request id is bytes 4 to 7 of an IPP body, hence 4 bytes of separator plus 4. Both
    // bodies need 8 bytes for this; the replacement keeps the size, so Content-Length still holds.
    if (a.echoId && body != std::string::npos && bytes.size() >= body + 12 && request.size() >= requestBody + 12)
        bytes.replace(body + 8, 4, request, requestBody + 8, 4);
    // The delay is rounded up to whole slices: 50 ms becomes three sleeps of 20 ms.
    for (DWORD waited = 0; waited < a.delayMs && !m_server.Stopping(); waited += kSliceMs) Sleep(kSliceMs);
    if (a.silent) {
        *peerGone = WaitPeerGone(s);
        return false;
    }
    size_t piece = a.piece ? a.piece : bytes.size();
    bool ok = true;
    for (size_t at = 0; ok && at < bytes.size() && !m_server.Stopping(); at += piece) {
        if (at && a.pieceDelayMs) Sleep(a.pieceDelayMs);
        // The last piece may be shorter: 10 bytes in pieces of 4 go out as 4, 4 and 2.
        size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
        ok = send(s, bytes.data() + at, static_cast<int>(n), 0) == static_cast<int>(n);
    }
    if (!ok) *peerGone = true;
    const std::string filler(64 * 1024, 'x');
    while (ok && a.endless && !m_server.Stopping())
        if (send(s, filler.data(), static_cast<int>(filler.size()), 0) <= 0) ok = false, *peerGone = true;
    if (ok && a.keepOpen && !a.endless) return true;
    if (!a.endless) {
        // Closing only the sending side marks the end of the answer, while WaitPeerGone goes on
        // draining input until the peer closes too.
        shutdown(s, SD_SEND);
        if (!*peerGone) *peerGone = WaitPeerGone(s);
    }
    return false;
}

void FakePrinter::Serve(SOCKET s) {
    {
        auto held = m_lock.Lock();
        ++m_connections;
    }
    bool peerGone = false;
    for (unsigned n = 1;; ++n) {
        std::string request;
        if (!ReadRequest(s, &request)) {
            peerGone = !m_server.Stopping();
            break;
        }
        FakeAnswer a = Pick(request, n);
        // peerGone is still false here, so a dropped connection does not count as closed by the
        // peer.
        if (a.drop) break;
        if (!Play(s, a, request, &peerGone)) break;
    }
    closesocket(s);
    auto held = m_lock.Lock();
    if (peerGone) ++m_closedByPeer;
    m_changed.WakeAll();
}

FakeAnswer IppAnswer(const std::string& ippBody, const std::string& when) {
    FakeAnswer a;
    a.when = when;
    a.bytes = HttpAnswer(ippBody);
    return a;
}

FakeAnswer KeptAnswer(const std::string& ippBody, const std::string& when) {
    FakeAnswer a;
    a.when = when;
    // Leaving out the close header has to go together with keepOpen, or the answer would
    // contradict what Play does.
    a.bytes = HttpAnswer(ippBody, "200 OK", false);
    a.keepOpen = true;
    return a;
}

uint16_t ClosedPort() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The port stays 0, so bind picks a free one and getsockname reads it back; 0 is returned if
    // either fails.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof a;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    closesocket(s);
    WSACleanup();
    return port;
}

std::string WriteTempFile(const std::string& tag, const std::string& text) {
    static std::atomic<unsigned> counter{0};
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    // The process id and the counter keep names apart between concurrent processes and repeated
    // calls.
    std::string path = std::string(dir) + "kqipp_" + tag + "_" + std::to_string(GetCurrentProcessId()) + "_" +
                       std::to_string(counter++) + ".txt";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return std::string();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
}

}  // namespace kqtest
