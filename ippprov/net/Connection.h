// One connection to a printer: TCP, with TLS on it for https:// and ipps://
// URLs, or after the printer agreed to switch to it (RFC 2817). Every step
// bounded as Net.h describes; a TLS handshake has the connect time-out of
// its own too. A connection holds Winsock for as long as it lives, so it may
// be kept for later requests.
#pragma once
#include "Net.h"
#include "TlsChannel.h"
#include "TlsTrust.h"

#include <atomic>
#include <memory>
#include <string>

namespace kqipp {

class Connection {
public:
    Connection() = default;
    ~Connection() { Close(); }
    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // pins: certificates trusted for a TLS URL whatever their chain says.
    // credential: the printer's TLS credential, shared by its connections.
    // upgrade: a plain URL's connection asks to switch to TLS first.
    NetOutcome Open(const PrinterUri& uri, const PinList& pins, const Limits& limits, const Deadline& deadline,
                    const std::atomic<bool>& cancel, std::shared_ptr<TlsCredential> credential = nullptr,
                    bool upgrade = false);
    NetOutcome Send(const uint8_t* data, size_t size, uint32_t ioMs, const Deadline& deadline,
                    const std::atomic<bool>& cancel);
    NetOutcome Receive(ResponseReader* reader, uint32_t ioMs, const Deadline& deadline,
                       const std::atomic<bool>& cancel);
    // Ends the TLS session when it can at once, then the connection.
    void Close();

    bool IsOpen() const { return m_socket.Valid(); }
    bool IsTls() const { return m_tls != nullptr; }
    // Fit for another request: open, nothing arrived unasked, the printer
    // has not closed it.
    bool Quiet() const;
    // What the TLS layer, or the switch to it, found wrong at the last failure.
    std::string Detail() const { return m_tls ? m_tls->Detail() : m_detail; }
    // The HTTP status the printer answered a switch to TLS with, when it did not agree.
    int UpgradeStatus() const { return m_upgradeStatus; }

private:
    NetOutcome StartTls(const PrinterUri& uri, const PinList& pins, const Limits& limits, const Deadline& deadline,
                        const std::atomic<bool>& cancel, std::shared_ptr<TlsCredential> credential);
    NetOutcome AskUpgrade(const PrinterUri& uri, const Limits& limits, const Deadline& deadline,
                          const std::atomic<bool>& cancel);

    std::unique_ptr<WinsockSession> m_winsock;  // first in, last out: the socket goes before it
    UniqueSocket m_socket;
    std::unique_ptr<TlsChannel> m_tls;
    std::string m_detail;
    int m_upgradeStatus = 0;
};

}  // namespace kqipp
