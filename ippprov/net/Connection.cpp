/*
 * Opens a connection to a printer in up to three stages (TCP connect, a request to switch to TLS
 * on a plain URL, the TLS handshake), then carries requests and answers over the layer that
 * resulted. Whether m_tls is set decides the path: Send and Receive go through it when it is, and
 * straight to the socket otherwise. Open must have returned Ok before either is called; when a
 * stage after the TCP connect fails, the socket stays open until Close or the next Open.
 */
#include "Connection.h"

#include <new>

namespace kqipp {

NetOutcome Connection::Open(const PrinterUri& uri, const PinList& pins, const Limits& limits,
                            const Deadline& deadline, const std::atomic<bool>& cancel,
                            std::shared_ptr<TlsCredential> credential, bool upgrade) {
    // Also clears m_tls, so that Detail() reports this attempt's m_detail and not the text of an
    // earlier session.
    Close();
    m_detail.clear();
    m_upgradeStatus = 0;
    // Winsock is started at the first Open and kept across Close. A failed start is dropped again,
    // so the next Open tries anew.
    if (!m_winsock) {
        m_winsock.reset(new (std::nothrow) WinsockSession());
        if (!m_winsock || !m_winsock->Ok()) {
            m_winsock.reset();
            return NetOutcome::Refused;
        }
    }
    NetOutcome r = Connect(uri, limits.connectMs, deadline, cancel, &m_socket);
    if (r != NetOutcome::Ok) return r;
    if (!uri.tls && upgrade) {
        r = AskUpgrade(uri, limits, deadline, cancel);
        if (r != NetOutcome::Ok) return r;
    }
    if (!uri.tls && !upgrade) return NetOutcome::Ok;
    return StartTls(uri, pins, limits, deadline, cancel, std::move(credential));
}

NetOutcome Connection::AskUpgrade(const PrinterUri& uri, const Limits& limits, const Deadline& deadline,
                                  const std::atomic<bool>& cancel) {
    const std::string head = BuildUpgradeHead(uri.HostHeader());
    NetOutcome r = SendAll(m_socket.Get(), reinterpret_cast<const uint8_t*>(head.data()), head.size(), limits.ioMs,
                           deadline, cancel);
    if (r != NetOutcome::Ok) return r;
    // The answer is read a byte at a time: what follows the 101 is the
    // printer's part of the handshake and must stay in the socket.
    ResponseReader reader(0);
    for (;;) {
        uint8_t byte = 0;
        size_t got = 0;
        r = ReceiveSome(m_socket.Get(), &byte, 1, &got, limits.ioMs, deadline, cancel);
        if (r != NetOutcome::Ok) return r;
        if (got == 0) {
            m_detail = "the printer closed the connection instead of switching to TLS";
            return NetOutcome::Broken;
        }
        // Feed returns false once the answer is complete or cannot be parsed; Done() tells the two
        // apart below.
        if (!reader.Feed(&byte, 1)) break;
    }
    if (reader.Done() && reader.Status() == 101) return NetOutcome::Ok;
    // Only an answer read to its end leaves a status: a complete 404 gives 404 here, a malformed
    // answer gives 0.
    m_upgradeStatus = reader.Done() ? reader.Status() : 0;
    m_detail = reader.Done() ? "the printer answered the switch to TLS with HTTP status " + std::to_string(reader.Status())
                             : std::string("the printer's answer to the switch to TLS: ") + HttpErrorText(reader.Error());
    return NetOutcome::TlsFailed;
}

NetOutcome Connection::StartTls(const PrinterUri& uri, const PinList& pins, const Limits& limits,
                                const Deadline& deadline, const std::atomic<bool>& cancel,
                                std::shared_ptr<TlsCredential> credential) {
    m_tls.reset(new (std::nothrow) TlsChannel(credential ? credential->Sspi() : SystemSspi()));
    if (!m_tls) {
        m_detail = "no memory for a TLS session";
        return NetOutcome::TlsFailed;
    }
    // The handshake gets connectMs afresh, after Connect has had its own, while deadline still
    // bounds both. A host that is an address is passed on with an empty name in third place.
    return m_tls->Handshake(m_socket.Get(), uri.host, uri.HostIsAddress() ? std::string() : uri.host, pins,
                            limits.connectMs, deadline, cancel, std::move(credential));
}

NetOutcome Connection::Send(const uint8_t* data, size_t size, uint32_t ioMs, const Deadline& deadline,
                            const std::atomic<bool>& cancel) {
    if (m_tls) return m_tls->Send(data, size, ioMs, deadline, cancel);
    return SendAll(m_socket.Get(), data, size, ioMs, deadline, cancel);
}

NetOutcome Connection::Receive(ResponseReader* reader, uint32_t ioMs, const Deadline& deadline,
                               const std::atomic<bool>& cancel) {
    if (m_tls) return m_tls->Receive(reader, ioMs, deadline, cancel);
    return ReceiveResponse(m_socket.Get(), reader, ioMs, deadline, cancel);
}

bool Connection::Quiet() const {
    if (!m_socket.Valid()) return false;
    // The TLS layer is asked as well, because bytes it has already taken off the socket would not
    // show in QuietSocket.
    if (m_tls && !m_tls->Idle()) return false;
    return QuietSocket(m_socket.Get());
}

void Connection::Close() {
    // The TLS session ends before the socket it runs on is closed. Closing twice, or before any
    // Open, does no harm.
    if (m_tls) m_tls->Close();
    m_tls.reset();
    m_socket.Reset();
}

}  // namespace kqipp
