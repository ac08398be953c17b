// TCP for the IPP exchanges: connect, send and receive on a non-blocking
// socket, each wait bounded by its own time-out, the request's deadline and a
// cancel flag that is looked at every few tens of milliseconds.
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "HttpReader.h"
#include "IppReplies.h"
#include "PrinterUri.h"
#include "UniqueHandle.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kqipp {

// Winsock's start-up and clean-up around one use; counted by the system.
class WinsockSession {
public:
    WinsockSession();
    ~WinsockSession();
    WinsockSession(const WinsockSession&) = delete;
    WinsockSession& operator=(const WinsockSession&) = delete;
    bool Ok() const { return m_ok; }

private:
    bool m_ok = false;
};

struct SocketTraits {
    using Type = SOCKET;
    static Type Invalid() { return INVALID_SOCKET; }
    static bool Close(Type s) { return closesocket(s) == 0; }
};
using UniqueSocket = kq::UniqueHandle<SocketTraits>;

// A point in time on the tick counter, and what is left until it.
class Deadline {
public:
    explicit Deadline(uint32_t ms) : m_end(GetTickCount64() + ms) {}
    // The point itself, for a time-out that runs from a request's acceptance.
    static Deadline At(ULONGLONG tick) {
        Deadline d(0);
        d.m_end = tick;
        return d;
    }
    uint32_t LeftMs() const {
        ULONGLONG now = GetTickCount64();
        return now >= m_end ? 0 : static_cast<uint32_t>(m_end - now);
    }

private:
    ULONGLONG m_end;
};

struct Limits {
    uint32_t connectMs = 2000;
    uint32_t ioMs = 10000;
    uint32_t requestMs = 30000;
};

// Tries each address of the host in turn within connectMs (and the deadline).
NetOutcome Connect(const PrinterUri& uri, uint32_t connectMs, const Deadline& deadline,
                   const std::atomic<bool>& cancel, UniqueSocket* out);
NetOutcome SendAll(SOCKET s, const uint8_t* data, size_t size, uint32_t ioMs, const Deadline& deadline,
                   const std::atomic<bool>& cancel);
// Feeds the reader until it wants no more bytes or the peer closes.
NetOutcome ReceiveResponse(SOCKET s, ResponseReader* reader, uint32_t ioMs, const Deadline& deadline,
                           const std::atomic<bool>& cancel);
// Whether a kept connection has stayed quiet: a printer that closed it, or
// sent anything unasked, makes it unfit for another request.
bool QuietSocket(SOCKET s);
// Takes what has arrived, waiting for it within ioMs (and the deadline);
// *got is 0 when the peer has closed.
NetOutcome ReceiveSome(SOCKET s, uint8_t* buffer, size_t capacity, size_t* got, uint32_t ioMs,
                       const Deadline& deadline, const std::atomic<bool>& cancel);

}  // namespace kqipp
