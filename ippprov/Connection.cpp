/*
 * Opens a socket to a printer, adds a TLS session when the URL asks for one, and moves later
 * traffic through whichever layer is on top. The presence of the session object is the only switch
 * between the two, so Open has to succeed before Send or Receive.
 */
#include "Connection.h"

#include <new>

namespace kqipp {

NetOutcome Connection::Open(const PrinterUri& uri, const PinList& pins, const Limits& limits,
                            const Deadline& deadline, const std::atomic<bool>& cancel) {
    Close();
    NetOutcome r = Connect(uri, limits.connectMs, deadline, cancel, &m_socket);
    if (r != NetOutcome::Ok || !uri.tls) return r;
    m_tls.reset(new (std::nothrow) TlsChannel());
    if (!m_tls) {
        m_detail = "no memory for a TLS session";
        return NetOutcome::TlsFailed;
    }
    return m_tls->Handshake(m_socket.Get(), uri.host, uri.HostIsAddress() ? std::string() : uri.host, pins,
                            limits.connectMs, deadline, cancel);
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

void Connection::Close() {
    // The session goes first because its closing needs the socket it was given at the handshake to
    // be still open.
    if (m_tls) m_tls->Close();
    m_tls.reset();
    m_socket.Reset();
}

}  // namespace kqipp
