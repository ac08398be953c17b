/*
 * Three loopback servers stand in for printers in TLS tests. Their constructors start m_server
 * with a callback into Serve, which handles one connection from its first byte to closesocket. One
 * peer plays scripted bytes after the hello, one relays to a target and damages a single record,
 * and one answers plain HTTP until asked to switch to TLS, then relays raw bytes. The serving code
 * and the test share only counters, which are changed and read under m_lock. Waits are cut into
 * short slices so that Stopping() is noticed soon after the server is told to end.
 */
#include "TlsPeers.h"

#include <ws2tcpip.h>

#include <chrono>
#include <cstdlib>

namespace kqtest {

namespace {

// Upper bound on one wait before Stopping() is looked at again. The select loops put it in tv_usec
// alone (20 * 1000 = 20000 microseconds), so it has to stay below 1000.
constexpr DWORD kSliceMs = 20;

// send may take only part of the data, so this loops until everything is handed over. False means
// the connection failed, possibly after some bytes had gone out.
bool SendAllBytes(SOCKET s, const char* data, size_t size) {
    while (size > 0) {
        int n = send(s, data, static_cast<int>(size), 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Whole records at the front of a stream: (type, length with header).
bool NextRecord(const std::string& buffer, uint8_t* type, size_t* length) {
    // The five header bytes are type, two version bytes and a big-endian body length. Lengths 0x01
    // 0x02 give 258, so *length becomes 263.
    if (buffer.size() < 5) return false;
    *type = static_cast<uint8_t>(buffer[0]);
    *length = 5 + (static_cast<size_t>(static_cast<uint8_t>(buffer[3])) << 8 | static_cast<uint8_t>(buffer[4]));
    // The outputs count only when this is true; with a header but part of the body they are
    // already written, and the caller waits for more bytes.
    return buffer.size() >= *length;
}

}  // namespace

std::string TlsRecord(uint8_t type, const std::string& body) {
    // The body length is split high byte first: 300 bytes become 1 and 44. Two bytes hold at most
    // 65535, so the body must not be longer.
    std::string r = {static_cast<char>(type), 3, 3, static_cast<char>(body.size() >> 8),
                     static_cast<char>(body.size() & 0xFF)};
    return r + body;
}

// ---------------------------------------------------------------- hostile peer

HostilePeer::HostilePeer(const HostileScript& script) : m_script(script) {
    m_server.Start([this](SOCKET s) { Serve(s); },
                   [this] {
                       // The count changes under the lock before the wake, so a thread in
                       // WaitAccepted cannot miss it between testing and sleeping.
                       auto held = m_lock.Lock();
                       ++m_accepted;
                       m_changed.WakeAll();
                   });
}

HostilePeer::~HostilePeer() = default;

size_t HostilePeer::Accepted() {
    auto held = m_lock.Lock();
    return m_accepted;
}

bool HostilePeer::WaitClosedByPeer(size_t count, DWORD timeoutMs) {
    auto held = m_lock.Lock();
    // The count is cumulative since construction, not since this call. It includes peers noticed
    // through a failed send as well as through a read that ended.
    return m_changed.WaitUntil(held, timeoutMs, [&] { return m_closedByPeer >= count; });
}

bool HostilePeer::WaitAccepted(size_t count, DWORD timeoutMs) {
    auto held = m_lock.Lock();
    return m_changed.WaitUntil(held, timeoutMs, [&] { return m_accepted >= count; });
}

void HostilePeer::Serve(SOCKET s) {
    char buffer[16384];
    bool peerGone = false;
    // The hello first, as a printer would wait for it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool hello = false;
    while (!hello && !m_server.Stopping() && std::chrono::steady_clock::now() < until)
        if (Readable(s, kSliceMs)) {
            // Whatever the first read returns passes for the hello; it is not parsed. A read of
            // zero or less means the peer left before sending one.
            if (recv(s, buffer, sizeof buffer, 0) <= 0) peerGone = true;
            hello = true;
        }
    bool ok = hello && !peerGone;
    // Runs once even without repeat. After a missing hello ok is false, so nothing is sent.
    do {
        const std::string& bytes = m_script.bytes;
        // With 10 bytes and a piece of 4, sends start at 0, 4 and 8 and carry 4, 4 and 2 bytes.
        // Empty bytes leave piece at 0, but the loop below then never runs.
        const size_t piece = m_script.piece ? m_script.piece : bytes.size();
        for (size_t at = 0; ok && at < bytes.size() && !m_server.Stopping(); at += piece) {
            if (at && m_script.pieceDelayMs) Sleep(m_script.pieceDelayMs);
            const size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
            ok = SendAllBytes(s, bytes.data() + at, n);
        }
        // A failed send counts as the peer leaving, which is how a repeating script learns of it,
        // since it does not read meanwhile. Without a hello the connection merely timed out and is
        // not counted.
        if (hello && !ok) peerGone = true;
    } while (ok && m_script.repeat && !m_server.Stopping() && !m_script.bytes.empty());
    if (ok && !m_script.close) {
        // Further input is read and dropped, so that the end of the connection behind it can be
        // seen.
        while (!m_server.Stopping() && !peerGone)
            if (Readable(s, kSliceMs) && recv(s, buffer, sizeof buffer, 0) <= 0) peerGone = true;
    }
    // Closed before the count is raised, so whoever WaitClosedByPeer wakes finds this end closed
    // too.
    closesocket(s);
    auto held = m_lock.Lock();
    if (peerGone) ++m_closedByPeer;
    m_changed.WakeAll();
}

// ---------------------------------------------------------------- spoiling relay

SpoilingRelay::SpoilingRelay(uint16_t target, Spoil spoil) : m_target(target), m_spoil(spoil) {
    m_server.Start([this](SOCKET client) { Serve(client); });
}

SpoilingRelay::~SpoilingRelay() = default;

size_t SpoilingRelay::Spoiled() {
    auto held = m_lock.Lock();
    return m_spoiled;
}

void SpoilingRelay::Serve(SOCKET client) {
    SOCKET printer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_target);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (printer == INVALID_SOCKET || connect(printer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (printer != INVALID_SOCKET) closesocket(printer);
        closesocket(client);
        return;
    }
    std::string fromClient, fromPrinter;
    bool clientSentData = false;
    bool spoiled = false;
    bool open = true;
    char buffer[16384];
    while (open && !m_server.Stopping()) {
        // select overwrites the set with the sockets that are ready, so it is filled again on each
        // pass.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(client, &set);
        FD_SET(printer, &set);
        timeval tv = {0, static_cast<long>(kSliceMs * 1000)};
        if (select(0, &set, nullptr, nullptr, &tv) <= 0) continue;
        if (FD_ISSET(client, &set)) {
            int n = recv(client, buffer, sizeof buffer, 0);
            // Client bytes go on at once and unchanged; the copy in fromClient serves only to find
            // record boundaries.
            if (n <= 0 || !SendAllBytes(printer, buffer, static_cast<size_t>(n))) break;
            fromClient.append(buffer, static_cast<size_t>(n));
            uint8_t type;
            size_t length;
            while (NextRecord(fromClient, &type, &length)) {
                // Type 23 is application data. Only the outer type byte is looked at, since the
                // content is encrypted.
                if (type == 23) clientSentData = true;
                fromClient.erase(0, length);
            }
        }
        if (FD_ISSET(printer, &set)) {
            int n = recv(printer, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            // Unlike the client's bytes, the printer's are held back until a record is whole,
            // because it may have to be altered before any of it is sent.
            fromPrinter.append(buffer, static_cast<size_t>(n));
            uint8_t type;
            size_t length;
            while (open && NextRecord(fromPrinter, &type, &length)) {
                std::string record = fromPrinter.substr(0, length);
                fromPrinter.erase(0, length);
                // The spoiled flag limits the damage to one record per connection; later ones pass
                // unchanged.
                if (clientSentData && !spoiled && type == 23 && m_spoil != Spoil::Nothing) {
                    spoiled = true;
                    {
                        auto held = m_lock.Lock();
                        // Counted before the record is sent, so a client already failing on it
                        // implies that Spoiled() shows it.
                        ++m_spoiled;
                    }
                    if (m_spoil == Spoil::FlipByte) {
                        // Flips one bit in the middle of the body and leaves the header valid: for
                        // a length of 105 the index is 5 + 50 = 55.
                        record[5 + (length - 5) / 2] ^= 0x20;
                    } else if (m_spoil == Spoil::HugeHeader) {
                        // The header now announces 65535 bytes while the body keeps its real size.
                        record[3] = static_cast<char>(0xFF);
                        record[4] = static_cast<char>(0xFF);
                    } else {
                        // Keeps the header and half the body, 55 bytes of 105. Clearing open then
                        // ends the outer loop, and both sockets are closed.
                        record.resize(5 + (length - 5) / 2);
                        SendAllBytes(client, record.data(), record.size());
                        open = false;
                        break;
                    }
                }
                if (!SendAllBytes(client, record.data(), record.size())) open = false;
            }
        }
    }
    closesocket(printer);
    closesocket(client);
}

// ---------------------------------------------------------------- a printer that asks for TLS

UpgradingPrinter::UpgradingPrinter(uint16_t target) : m_target(target) {
    m_server.Start([this](SOCKET client) { Serve(client); });
}

UpgradingPrinter::~UpgradingPrinter() = default;

size_t UpgradingPrinter::Refused() {
    auto held = m_lock.Lock();
    return m_refused;
}

size_t UpgradingPrinter::Switched() {
    auto held = m_lock.Lock();
    return m_switched;
}

void UpgradingPrinter::Serve(SOCKET client) {
    // The head a byte at a time: after a switch, what follows it is TLS.
    char buffer[16384];
    std::string head;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char c;
    // Ends at the blank line, at 16384 bytes, on a failed read, on stopping or after ten seconds,
    // so head may be incomplete below.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384 && !m_server.Stopping() &&
           std::chrono::steady_clock::now() < until) {
        if (!Readable(client, kSliceMs)) continue;
        if (recv(client, &c, 1, 0) != 1) break;
        head.push_back(c);
    }
    // Both the request line and the Upgrade header must match, with exactly this spelling and
    // case. Anything else, a cut-off head included, is treated as a plain request.
    const bool upgrade = head.compare(0, 10, "OPTIONS * ") == 0 && head.find("\r\nUpgrade: TLS/") != std::string::npos;
    if (!upgrade) {
        // The body too, so that the close does not reset what the client still reads.
        const size_t at = head.find("\r\nContent-Length: ");
        // The 18 skips the searched text itself, CR LF included, to reach the digits. No such
        // header means no body to read.
        size_t body = at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 18, nullptr, 10);
        while (body > 0 && !m_server.Stopping() && std::chrono::steady_clock::now() < until) {
            if (!Readable(client, kSliceMs)) continue;
            int n = recv(client, buffer, static_cast<int>(body < sizeof buffer ? body : sizeof buffer), 0);
            if (n <= 0) break;
            body -= static_cast<size_t>(n);
        }
        const std::string answer =
            "HTTP/1.1 426 Upgrade Required\r\nUpgrade: TLS/1.2,TLS/1.1,TLS/1.0\r\nConnection: Upgrade, close\r\n"
            "Content-Length: 0\r\n\r\n";
        // Only a complete head is answered and counted; otherwise the connection just closes.
        if (head.find("\r\n\r\n") != std::string::npos) {
            SendAllBytes(client, answer.data(), answer.size());
            auto held = m_lock.Lock();
            ++m_refused;
        }
        shutdown(client, SD_SEND);
        Sleep(100);  // the answer goes before the close
        closesocket(client);
        return;
    }
    const std::string switching = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: TLS/1.2\r\nConnection: Upgrade\r\n\r\n";
    SOCKET printer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_target);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The target is connected before the 101 goes out, so a client is not told to switch when
    // there is no printer to relay to.
    if (printer == INVALID_SOCKET || connect(printer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        !SendAllBytes(client, switching.data(), switching.size())) {
        if (printer != INVALID_SOCKET) closesocket(printer);
        closesocket(client);
        return;
    }
    {
        auto held = m_lock.Lock();
        ++m_switched;
    }
    for (bool open = true; open && !m_server.Stopping();) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(client, &set);
        FD_SET(printer, &set);
        timeval tv = {0, static_cast<long>(kSliceMs * 1000)};
        if (select(0, &set, nullptr, nullptr, &tv) <= 0) continue;
        // From here bytes pass both ways without being parsed. The end of either side closes both,
        // and open is tested again because the first direction may have failed in this same pass.
        for (SOCKET from : {client, printer}) {
            if (!open || !FD_ISSET(from, &set)) continue;
            int n = recv(from, buffer, sizeof buffer, 0);
            open = n > 0 && SendAllBytes(from == client ? printer : client, buffer, static_cast<size_t>(n));
        }
    }
    closesocket(printer);
    closesocket(client);
}

}  // namespace kqtest
