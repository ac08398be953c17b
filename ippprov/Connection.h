// One connection to a printer: TCP, with TLS on it for https:// and ipps://
// URLs. Every step bounded as Net.h describes; a TLS handshake has the
// connect time-out of its own too.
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
    NetOutcome Open(const PrinterUri& uri, const PinList& pins, const Limits& limits, const Deadline& deadline,
                    const std::atomic<bool>& cancel);
    NetOutcome Send(const uint8_t* data, size_t size, uint32_t ioMs, const Deadline& deadline,
                    const std::atomic<bool>& cancel);
    NetOutcome Receive(ResponseReader* reader, uint32_t ioMs, const Deadline& deadline,
                       const std::atomic<bool>& cancel);
    // Ends the TLS session when it can at once, then the connection.
    void Close();

    // What the TLS layer found wrong at the last failure.
    std::string Detail() const { return m_tls ? m_tls->Detail() : m_detail; }

private:
    UniqueSocket m_socket;
    std::unique_ptr<TlsChannel> m_tls;
    std::string m_detail;
};

}  // namespace kqipp
