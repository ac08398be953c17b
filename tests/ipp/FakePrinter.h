// A scripted printer on 127.0.0.1 for the provider tests: it reads each
// request whole, then plays the first answer of its script whose "when" text
// the request contains. Well-behaved, broken, slow and silent printers alike;
// one answer to a connection, or several when the answers keep it open.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include "Lock.h"

#include "LoopbackServer.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace kqtest {

struct FakeAnswer {
    std::string when;          // played for requests that contain this ("" for any)
    std::string bytes;         // sent once the request has been read
    bool echoId = true;        // the request's IPP request id is copied into the answer's body
    DWORD delayMs = 0;         // before the first byte
    size_t piece = 0;          // bytes per send (0: all at once)
    DWORD pieceDelayMs = 0;    // between pieces
    bool endless = false;      // after bytes, filler without end until the peer goes
    bool silent = false;       // never answers; holds the connection until the peer goes
    bool keepOpen = false;     // the connection stays for the next request
    unsigned onRequest = 0;    // played only for this request of its connection (1 the first; 0 any)
    bool drop = false;         // closes the connection once the request is read, without answering
    unsigned times = 0;        // played this often at most, then the script goes on to later answers (0: always)
};

class FakePrinter {
public:
    FakePrinter();
    ~FakePrinter();
    FakePrinter(const FakePrinter&) = delete;
    FakePrinter& operator=(const FakePrinter&) = delete;

    bool Ok() const { return m_server.Ok(); }
    uint16_t Port() const { return m_server.Port(); }
    std::string Uri() const { return "ipp://127.0.0.1:" + std::to_string(Port()) + "/ipp/print"; }

    void Script(const std::vector<FakeAnswer>& answers);
    // Each whole request read so far (head and body), in order.
    std::vector<std::string> Requests();
    // Connections accepted so far.
    size_t Connections();
    // Connections whose peer has gone, waited for up to timeoutMs.
    bool WaitClosedByPeer(size_t count, DWORD timeoutMs);

private:
    void Serve(SOCKET s);
    bool ReadRequest(SOCKET s, std::string* request);
    bool WaitPeerGone(SOCKET s);
    FakeAnswer Pick(const std::string& request, unsigned onConnection);
    // Plays a; false when the connection is to end after it.
    bool Play(SOCKET s, const FakeAnswer& a, const std::string& request, bool* peerGone);

    kq::CLock m_lock;
    kq::CCondition m_changed;
    std::vector<FakeAnswer> m_script;
    std::vector<unsigned> m_played;  // per answer of the script
    std::vector<std::string> m_requests;
    size_t m_closedByPeer = 0;
    size_t m_connections = 0;
    LoopbackServer m_server;  // last: its connections end before the rest goes
};

// An answer carrying this IPP response with HTTP 200, closing the connection.
FakeAnswer IppAnswer(const std::string& ippBody, const std::string& when = std::string());
// The same, keeping the connection for the next request.
FakeAnswer KeptAnswer(const std::string& ippBody, const std::string& when = std::string());

// A port on 127.0.0.1 that nothing listens on (bound, then closed again).
uint16_t ClosedPort();

// Writes text to a new file in the temp folder; its path.
std::string WriteTempFile(const std::string& tag, const std::string& text);

}  // namespace kqtest
