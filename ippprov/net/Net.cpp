/*
 * Runs non-blocking sockets under three limits at once: a time-out for each wait, the deadline of
 * the whole request, and a cancel flag. Connect makes the socket; SendAll and ReceiveSome try the
 * system call first and turn to WaitFor only when it would block, and ReceiveResponse repeats
 * ReceiveSome to feed a ResponseReader. A WinsockSession must be alive around all of it. Waits on
 * a socket notice a cancel after about one slice; the name lookup in Connect blocks and does not
 * look at the flag.
 */
#include "Net.h"

#include <string>

namespace kqipp {

namespace {

// How often a wait looks at the cancel flag.
constexpr uint32_t kSliceMs = 50;

enum class Ready { Yes, Timeout, Cancelled, Error };

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Waits for the shorter of waitMs and what deadline has left, in slices. With waitMs 120 and a
// distant deadline, select gets about 50, 50 and 20 ms, then nothing is left and the result is
// Timeout. The flag is read before the clock, so Cancelled wins when both apply.
Ready WaitFor(SOCKET s, bool write, uint32_t waitMs, const Deadline& deadline, const std::atomic<bool>& cancel) {
    const Deadline wait(waitMs);
    for (;;) {
        if (cancel.load()) return Ready::Cancelled;
        uint32_t left = Min(wait.LeftMs(), deadline.LeftMs());
        if (left == 0) return Ready::Timeout;
        uint32_t slice = Min(left, kSliceMs);
        fd_set ready, failed;
        FD_ZERO(&ready);
        FD_ZERO(&failed);
        FD_SET(s, &ready);
        // Winsock reports a failed non-blocking connect in the except set and not as writable;
        // without this a refused connection would be waited for until the time-out.
        FD_SET(s, &failed);
        timeval tv;
        tv.tv_sec = static_cast<long>(slice / 1000);
        tv.tv_usec = static_cast<long>((slice % 1000) * 1000);
        int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &tv);
        if (n == SOCKET_ERROR) return Ready::Error;
        // A failure shows in the except set; the next call on the socket tells which.
        if (n > 0) return Ready::Yes;
    }
}

bool SetNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

}  // namespace

WinsockSession::WinsockSession() {
    WSADATA data;
    m_ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

WinsockSession::~WinsockSession() {
    // WSACleanup must be paired with a successful WSAStartup only.
    if (m_ok) WSACleanup();
}

NetOutcome Connect(const PrinterUri& uri, uint32_t connectMs, const Deadline& deadline,
                   const std::atomic<bool>& cancel, UniqueSocket* out) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(uri.port);
    if (getaddrinfo(uri.ConnectHost().c_str(), port.c_str(), &hints, &found) != 0 || !found) return NetOutcome::NoAddress;

    // This clock starts after the name lookup, whose time therefore counts against deadline but
    // not against connectMs.
    const Deadline connectBy(connectMs);
    NetOutcome outcome = NetOutcome::Refused;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (cancel.load()) {
            outcome = NetOutcome::Cancelled;
            break;
        }
        // The addresses share one connectMs: if it is 5000 and the first address fails after 4000,
        // the next has 1000 left.
        uint32_t left = Min(connectBy.LeftMs(), deadline.LeftMs());
        if (left == 0) {
            outcome = NetOutcome::ConnectTimeout;
            break;
        }
        UniqueSocket s(socket(a->ai_family, a->ai_socktype, a->ai_protocol));
        // An address whose socket cannot be made is passed over, for instance when its family is
        // not supported here; the next one may still work.
        if (!s.Valid() || !SetNonBlocking(s.Get())) continue;
        if (connect(s.Get(), a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
            if (WSAGetLastError() != WSAEWOULDBLOCK) continue;
            Ready r = WaitFor(s.Get(), true, left, deadline, cancel);
            if (r == Ready::Cancelled) {
                outcome = NetOutcome::Cancelled;
                break;
            }
            if (r == Ready::Timeout) {
                outcome = NetOutcome::ConnectTimeout;
                continue;
            }
            // Ready::Yes also covers a failed connect, so SO_ERROR decides: only 0 means
            // connected. On the way to the next address, UniqueSocket closes the failed one.
            int error = 0;
            int length = sizeof error;
            if (r != Ready::Yes ||
                getsockopt(s.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0 || error)
                continue;
        }
        *out = std::move(s);
        outcome = NetOutcome::Ok;
        break;
    }
    freeaddrinfo(found);
    return outcome;
}

NetOutcome SendAll(SOCKET s, const uint8_t* data, size_t size, uint32_t ioMs, const Deadline& deadline,
                   const std::atomic<bool>& cancel) {
    size_t sent = 0;
    while (sent < size) {
        if (cancel.load()) return NetOutcome::Cancelled;
        // send may take less than it is offered, so the rest is worked out again each round. If
        // each chunk is taken whole, 150000 bytes go as 65536, 65536 and 18928.
        size_t chunk = size - sent;
        if (chunk > 64 * 1024) chunk = 64 * 1024;
        int n = send(s, reinterpret_cast<const char*>(data + sent), static_cast<int>(chunk), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) return NetOutcome::Broken;
        // ioMs starts again at each wait, so it limits a stall and not the whole transfer;
        // deadline limits that.
        Ready r = WaitFor(s, true, ioMs, deadline, cancel);
        if (r == Ready::Cancelled) return NetOutcome::Cancelled;
        if (r == Ready::Timeout) return NetOutcome::IoTimeout;
        if (r == Ready::Error) return NetOutcome::Broken;
    }
    return NetOutcome::Ok;
}

NetOutcome ReceiveResponse(SOCKET s, ResponseReader* reader, uint32_t ioMs, const Deadline& deadline,
                           const std::atomic<bool>& cancel) {
    uint8_t buffer[16 * 1024];
    for (;;) {
        size_t n = 0;
        NetOutcome got = ReceiveSome(s, buffer, sizeof buffer, &n, ioMs, deadline, cancel);
        if (got != NetOutcome::Ok) return got;
        if (n == 0) {
            // The close may be the proper end of a body or may cut it short; the reader is told
            // and Ok is returned either way, so the caller has to ask the reader what it got.
            reader->Close();
            return NetOutcome::Ok;
        }
        if (!reader->Feed(buffer, n)) return NetOutcome::Ok;
    }
}

bool QuietSocket(SOCKET s) {
    fd_set readable, failed;
    FD_ZERO(&readable);
    FD_ZERO(&failed);
    FD_SET(s, &readable);
    FD_SET(s, &failed);
    timeval none = {0, 0};
    // Only 0 counts as quiet: unread data and a close by the printer both make the socket
    // readable, and an error of select itself is not 0 either.
    return select(0, &readable, nullptr, &failed, &none) == 0;
}

NetOutcome ReceiveSome(SOCKET s, uint8_t* buffer, size_t capacity, size_t* got, uint32_t ioMs,
                       const Deadline& deadline, const std::atomic<bool>& cancel) {
    *got = 0;
    // A recv of no bytes could return 0, which callers take for the printer's close, so an empty
    // buffer is refused first.
    if (!buffer || capacity == 0) return NetOutcome::Broken;
    if (capacity > 64 * 1024) capacity = 64 * 1024;
    for (;;) {
        if (cancel.load()) return NetOutcome::Cancelled;
        // The whole request's deadline also ends a printer that drips bytes.
        if (deadline.LeftMs() == 0) return NetOutcome::IoTimeout;
        int n = recv(s, reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0);
        if (n >= 0) {
            *got = static_cast<size_t>(n);
            return NetOutcome::Ok;
        }
        // A reset, even during a body that runs to the close, is no end of it.
        if (WSAGetLastError() != WSAEWOULDBLOCK) return NetOutcome::Broken;
        Ready r = WaitFor(s, false, ioMs, deadline, cancel);
        if (r == Ready::Cancelled) return NetOutcome::Cancelled;
        if (r == Ready::Timeout) return NetOutcome::IoTimeout;
        if (r == Ready::Error) return NetOutcome::Broken;
    }
}

}  // namespace kqipp
