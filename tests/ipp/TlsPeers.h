// Peers on 127.0.0.1 that play broken or hostile TLS printers for the
// provider's tests: one that answers the hello with whatever its script says,
// a relay to a real TLS printer that spoils the records it sends once the
// request has gone by, and a printer that takes requests only over TLS it
// switches to on request (RFC 2817), relaying to a real TLS printer.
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

struct HostileScript {
    std::string bytes;        // sent once the hello has arrived
    size_t piece = 0;         // bytes per send (0: all at once)
    DWORD pieceDelayMs = 0;   // between pieces
    bool repeat = false;      // send bytes again and again until the peer goes
    bool close = false;       // close right after the bytes (else hold until the peer goes)
};

class HostilePeer {
public:
    explicit HostilePeer(const HostileScript& script);
    ~HostilePeer();
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    bool Ok() const { return m_server.Ok(); }
    uint16_t Port() const { return m_server.Port(); }
    std::string Uri() const { return "ipps://127.0.0.1:" + std::to_string(Port()) + "/ipp/print"; }
    // Connections accepted so far, and how many of them the provider closed.
    size_t Accepted();
    bool WaitClosedByPeer(size_t count, DWORD timeoutMs);
    bool WaitAccepted(size_t count, DWORD timeoutMs);

private:
    void Serve(SOCKET s);

    HostileScript m_script;
    kq::CLock m_lock;
    kq::CCondition m_changed;
    size_t m_accepted = 0;
    size_t m_closedByPeer = 0;
    LoopbackServer m_server;  // last: its connections end before the rest goes
};

enum class Spoil {
    Nothing,  // passes everything through
    FlipByte, // one byte inside the printer's first record after the request
    HugeHeader, // that record's header announces 64 KiB
    Cut,      // the connection ends halfway through that record, without close_notify
};

// Forwards each connection to 127.0.0.1:target, reading the records of both
// directions; the printer's first application-data record after the
// client's first one is spoiled as asked.
class SpoilingRelay {
public:
    SpoilingRelay(uint16_t target, Spoil spoil);
    ~SpoilingRelay();
    SpoilingRelay(const SpoilingRelay&) = delete;
    SpoilingRelay& operator=(const SpoilingRelay&) = delete;

    bool Ok() const { return m_server.Ok(); }
    uint16_t Port() const { return m_server.Port(); }
    // Records spoiled so far.
    size_t Spoiled();

private:
    void Serve(SOCKET client);

    uint16_t m_target;
    Spoil m_spoil;
    kq::CLock m_lock;
    size_t m_spoiled = 0;
    LoopbackServer m_server;  // last: its connections end before the rest goes
};

// Answers every plain request with 426 Upgrade Required; an "OPTIONS *"
// asking to switch to TLS gets 101, and the connection is then relayed to
// 127.0.0.1:target, a printer that speaks TLS.
class UpgradingPrinter {
public:
    explicit UpgradingPrinter(uint16_t target);
    ~UpgradingPrinter();
    UpgradingPrinter(const UpgradingPrinter&) = delete;
    UpgradingPrinter& operator=(const UpgradingPrinter&) = delete;

    bool Ok() const { return m_server.Ok(); }
    uint16_t Port() const { return m_server.Port(); }
    std::string Uri() const { return "ipp://127.0.0.1:" + std::to_string(Port()) + "/ipp/print"; }
    // Plain requests answered 426, and connections switched to TLS.
    size_t Refused();
    size_t Switched();

private:
    void Serve(SOCKET client);

    uint16_t m_target;
    kq::CLock m_lock;
    size_t m_refused = 0;
    size_t m_switched = 0;
    LoopbackServer m_server;  // last: its connections end before the rest goes
};

// TLS record bytes: header and body.
std::string TlsRecord(uint8_t type, const std::string& body);

}  // namespace kqtest
