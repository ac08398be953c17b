// TLS through SChannel on a connected, non-blocking socket: the handshake,
// the certificate check, and records both ways, every wait bounded like the
// plain socket's and ended by the cancel flag. What the printer sends is
// checked for framing before SChannel sees it, and no buffer grows past its
// bound.
#pragma once
#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <security.h>

#include "Net.h"
#include "TlsTrust.h"
#include "UniqueHandle.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kqipp {

// SSPI's own dispatch table, secur32's; null when the system has none.
// Tests hand the channel a table of their own that plays the Windows rules
// Wine does not show.
const SecurityFunctionTableA* SystemSspi();

// SSPI's credential and context handles, owned like every other handle. They
// are freed through the function table that made them (the system's, or a
// test's), so the table travels with the handle; no table means no handle.
struct SspiHandle {
    const SecurityFunctionTableA* table = nullptr;
    SecHandle handle = {};
};
inline bool operator==(const SspiHandle& a, const SspiHandle& b) {
    return a.table == b.table && a.handle.dwLower == b.handle.dwLower && a.handle.dwUpper == b.handle.dwUpper;
}
inline bool operator!=(const SspiHandle& a, const SspiHandle& b) { return !(a == b); }

struct SspiCredentialsTraits {
    using Type = SspiHandle;
    static Type Invalid() { return {}; }
    static bool Close(Type h) { return h.table->FreeCredentialsHandle(&h.handle) == SEC_E_OK; }
};
struct SspiContextTraits {
    using Type = SspiHandle;
    static Type Invalid() { return {}; }
    static bool Close(Type h) { return h.table->DeleteSecurityContext(&h.handle) == SEC_E_OK; }
};

// One SChannel client credential, shared by the connections to one printer:
// SChannel resumes a session only on the credential and for the target name
// it was made with, so a printer's later handshakes are short.
class TlsCredential {
public:
    explicit TlsCredential(const SecurityFunctionTableA* sspi = SystemSspi()) : m_sspi(sspi) {}
    TlsCredential(const TlsCredential&) = delete;
    TlsCredential& operator=(const TlsCredential&) = delete;

    // Gets the credential once; SEC_E_OK when it is there. Called before the
    // credential is shared: after that it is only read.
    SECURITY_STATUS Acquire();
    const SecurityFunctionTableA* Sspi() const { return m_sspi; }
    CredHandle Handle() const { return m_handle.Get().handle; }

private:
    const SecurityFunctionTableA* m_sspi;
    kq::UniqueHandle<SspiCredentialsTraits> m_handle;
};

class TlsChannel {
public:
    // Bounds on what one printer can make the channel do.
    static constexpr size_t kInputCapacity = 64 * 1024;      // one handshake flight, and at least a record
    static constexpr size_t kMaxHandshakeBytes = 256 * 1024;
    static constexpr unsigned kMaxHandshakeRounds = 32;
    static constexpr unsigned kMaxPostHandshake = 16;        // TLS 1.3 tickets and key updates per connection
    static constexpr unsigned kMaxEmptyRecords = 32;         // in a row, each costing a decryption and giving nothing

    explicit TlsChannel(const SecurityFunctionTableA* sspi = SystemSspi());
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;

    // The handshake within handshakeMs (and the deadline), then the check of
    // the protocol (TLS 1.2 or later) and of the certificate. TlsFailed or
    // Untrusted with Detail() saying why.
    // serverName: sent in the hello; empty for a host given as an address,
    // which TLS does not allow there. The certificate is checked for host.
    // credential: the printer's, shared with its other connections (made
    // with this channel's function table); none: one of the channel's own.
    NetOutcome Handshake(SOCKET s, const std::string& host, const std::string& serverName, const PinList& pins,
                         uint32_t handshakeMs, const Deadline& deadline, const std::atomic<bool>& cancel,
                         std::shared_ptr<TlsCredential> credential = nullptr);
    NetOutcome Send(const uint8_t* data, size_t size, uint32_t ioMs, const Deadline& deadline,
                    const std::atomic<bool>& cancel);
    // Feeds the reader with what the printer sends until it wants no more,
    // or the printer ends the session with close_notify. A connection closed
    // without it, while the reader still wants bytes, is broken: the answer
    // may have been cut.
    NetOutcome Receive(ResponseReader* reader, uint32_t ioMs, const Deadline& deadline,
                       const std::atomic<bool>& cancel);
    // Sends close_notify when it can go at once; never waits.
    void Close();

    const std::string& Detail() const { return m_detail; }
    // Ready for another request: the session stands and nothing received waits.
    bool Idle() const { return m_ready && !m_closeNotify && !m_closed && m_inLength == 0; }
    // How the certificate was accepted, after a successful handshake.
    const std::string& TrustNote() const { return m_trustNote; }
    DWORD Protocol() const { return m_protocol; }

private:
    void Release();
    // Copies of the held handles, for the calls that take a pointer but
    // leave the handle as it is.
    CredHandle Credentials() const { return m_credentials->Handle(); }
    CtxtHandle Context() const { return m_context.Get().handle; }
    SEC_CHAR* ServerName();
    NetOutcome Fail(NetOutcome outcome, const std::string& why);
    // InitializeSecurityContext until it is done, over the bytes received;
    // initial: the first handshake (else the messages after it).
    NetOutcome Negotiate(bool initial, uint32_t waitMs, const Deadline& deadline, const std::atomic<bool>& cancel);
    SECURITY_STATUS Step(bool first, uint32_t sendMs, const Deadline& deadline, const std::atomic<bool>& cancel,
                         NetOutcome* sent, bool* extraKept);
    NetOutcome ReadMore(uint32_t waitMs, const Deadline& deadline, const std::atomic<bool>& cancel, bool* closed);
    bool KeepExtra(const SecBuffer& extra);
    NetOutcome CheckSession();
    NetOutcome CheckCertificate(const PinList& pins);
    NetOutcome PostHandshake(uint32_t ioMs, const Deadline& deadline, const std::atomic<bool>& cancel);

    const SecurityFunctionTableA* m_sspi = nullptr;
    SOCKET m_socket = INVALID_SOCKET;
    std::string m_host;
    std::string m_serverName;
    std::shared_ptr<TlsCredential> m_credentials;  // outlives m_context, which is freed first
    kq::UniqueHandle<SspiContextTraits> m_context;
    bool m_ready = false;         // handshake done and checked
    bool m_closeNotify = false;   // the printer ended the session
    bool m_closed = false;
    DWORD m_protocol = 0;
    SecPkgContext_StreamSizes m_sizes = {};
    std::vector<uint8_t> m_in;    // received, not yet taken by SChannel
    size_t m_inLength = 0;
    size_t m_handshakeBytes = 0;
    unsigned m_postHandshake = 0;
    unsigned m_emptyRecords = 0;
    int m_alert = -1;             // last unencrypted alert seen during the handshake
    std::vector<uint8_t> m_out;
    std::string m_detail;
    std::string m_trustNote;
};

// "TLS 1.2" and the like, from SChannel's protocol bits.
const char* ProtocolName(DWORD protocol);
// TLS 1.2 or later; SSL and TLS 1.0 and 1.1 are refused whatever the system allows.
bool ProtocolAcceptable(DWORD protocol);

}  // namespace kqipp
