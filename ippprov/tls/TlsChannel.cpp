/*
 * Runs a TLS client session over a connected socket through SChannel: the handshake, the checks of
 * protocol and certificate, then encrypted traffic. Handshake has to succeed first, since it sets
 * m_ready, without which Send and Receive fail and Close does nothing. Received bytes gather in
 * m_in, where ScanRecords checks their framing before SChannel gets them; KeepExtra then moves the
 * unused rest to the front. Negotiate drives the handshake and runs again when TLS 1.3 sends
 * handshake messages between data. Fail keeps the reason for a failure in m_detail.
 */
#include "TlsChannel.h"

#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>

#include "TlsCertificate.h"
#include "TlsRecords.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace kqipp {

namespace {

// ISC_REQ_ALLOCATE_MEMORY makes SSPI allocate the output tokens, which is why ContextBuffer has to
// free them. With ISC_REQ_MANUAL_CRED_VALIDATION a bad certificate does not stop the handshake, so
// CheckCertificate has to run before any data is sent.
constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_USE_SUPPLIED_CREDS;
// The provider checks the certificate itself, and has none of its own to show.
constexpr DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
// These constants cover the client and the server bits, for testing what was negotiated; the list
// below has the client bits alone, for the credential.
constexpr DWORD kOldProtocols = SP_PROT_PCT1 | SP_PROT_SSL2 | SP_PROT_SSL3 | SP_PROT_TLS1_0 | SP_PROT_TLS1_1;
constexpr DWORD kOldClientProtocols =
    SP_PROT_PCT1_CLIENT | SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
// Sane sizes for what SChannel reports of its records.
constexpr ULONG kMaxStreamPart = 4096;
// Together with kMaxStreamPart this bounds the buffer Send allocates: 4096 + 65536 + 4096 = 73728
// bytes at most.
constexpr ULONG kMaxStreamMessage = 64 * 1024;

std::string SspiStatusText(SECURITY_STATUS st) {
    const char* name = nullptr;
    switch (st) {
    case SEC_E_ILLEGAL_MESSAGE: name = "illegal message"; break;
    case SEC_E_ALGORITHM_MISMATCH: name = "no common algorithm"; break;
    case SEC_E_UNSUPPORTED_FUNCTION: name = "unsupported protocol"; break;
    case SEC_E_INTERNAL_ERROR: name = "internal error"; break;
    case SEC_E_DECRYPT_FAILURE: name = "decryption failed"; break;
    case SEC_E_MESSAGE_ALTERED: name = "message altered"; break;
    case SEC_E_INVALID_TOKEN: name = "invalid token"; break;
    case SEC_E_WRONG_PRINCIPAL: name = "wrong principal"; break;
    case SEC_E_NO_CREDENTIALS: name = "no credentials"; break;
    case SEC_E_NO_AUTHENTICATING_AUTHORITY: name = "no protocol in common"; break;
    default: break;
    }
    char text[80];
    // A known status reads like "invalid token, SSPI status 0x80090308"; an unlisted one has the
    // number alone.
    std::snprintf(text, sizeof text, "%s%sSSPI status 0x%08lX", name ? name : "", name ? ", " : "",
                  static_cast<unsigned long>(st));
    return text;
}

// Frees what SSPI allocated into an output buffer.
class ContextBuffer {
public:
    // Holds a pointer to the buffer, so it has to be declared after the SecBuffer and be destroyed
    // before it.
    ContextBuffer(const SecurityFunctionTableA* sspi, SecBuffer* b) : m_sspi(sspi), m_b(b) {}
    ~ContextBuffer() {
        if (m_b->pvBuffer) m_sspi->FreeContextBuffer(m_b->pvBuffer);
        m_b->pvBuffer = nullptr;
    }
    ContextBuffer(const ContextBuffer&) = delete;
    ContextBuffer& operator=(const ContextBuffer&) = delete;

private:
    const SecurityFunctionTableA* m_sspi;
    SecBuffer* m_b;
};

}  // namespace

const SecurityFunctionTableA* SystemSspi() {
    // Fetched once, on the first call, and shared by all callers; a null result is kept too.
    static const SecurityFunctionTableA* table = InitSecurityInterfaceA();
    return table;
}

const char* ProtocolName(DWORD protocol) {
    if (protocol & SP_PROT_TLS1_3) return "TLS 1.3";
    if (protocol & SP_PROT_TLS1_2) return "TLS 1.2";
    if (protocol & SP_PROT_TLS1_1) return "TLS 1.1";
    if (protocol & SP_PROT_TLS1_0) return "TLS 1.0";
    if (protocol & SP_PROT_SSL3) return "SSL 3.0";
    if (protocol & SP_PROT_SSL2) return "SSL 2.0";
    return "an unknown protocol";
}

// Zero means that no protocol was reported and is refused. Otherwise a single old bit is enough to
// refuse, while bits newer than the list pass.
bool ProtocolAcceptable(DWORD protocol) { return protocol != 0 && (protocol & kOldProtocols) == 0; }

TlsChannel::TlsChannel(const SecurityFunctionTableA* sspi) : m_sspi(sspi) {}

// An empty name becomes a null target, not an empty string. The pointer is into m_serverName, so
// that must not change during a call.
SEC_CHAR* TlsChannel::ServerName() { return m_serverName.empty() ? nullptr : &m_serverName[0]; }

// The context goes first, as it was made with the credentials. The text in m_detail survives, so a
// reason can still be read afterwards.
void TlsChannel::Release() {
    m_context.Reset();
    m_credentials.reset();
    m_ready = false;
}

// Hands its outcome back, so that a caller can record the reason and return in one statement.
NetOutcome TlsChannel::Fail(NetOutcome outcome, const std::string& why) {
    m_detail = why;
    return outcome;
}

// Succeeds at once when a handle is already held, so that one credential can serve several
// handshakes. After a failure nothing is stored and the next call tries again.
SECURITY_STATUS TlsCredential::Acquire() {
    if (m_handle) return SEC_E_OK;
    if (!m_sspi) return SEC_E_INTERNAL_ERROR;
    char package[] = UNISP_NAME_A;
    TimeStamp expiry;
    CredHandle credentials = {};
    // The current form, which also offers TLS 1.3 where the system has it.
    TLS_PARAMETERS parameters = {};
    // This form names the protocols to switch off and the older one those to switch on, so TLS 1.3
    // is possible here but not in the fallback.
    parameters.grbitDisabledProtocols = kOldClientProtocols;
    SCH_CREDENTIALS current = {};
    current.dwVersion = SCH_CREDENTIALS_VERSION;
    current.dwFlags = kCredentialFlags;
    current.cTlsParameters = 1;
    current.pTlsParameters = &parameters;
    SECURITY_STATUS st = m_sspi->AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &current,
                                                           nullptr, nullptr, &credentials, &expiry);
    // Whatever the first error was, the older form is tried, and it is the second status that the
    // caller sees.
    if (st != SEC_E_OK) {
        // Systems before Windows 10 1809 know only the older form.
        SCHANNEL_CRED older = {};
        older.dwVersion = SCHANNEL_CRED_VERSION;
        older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
        older.dwFlags = kCredentialFlags;
        st = m_sspi->AcquireCredentialsHandleA(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &older, nullptr,
                                               nullptr, &credentials, &expiry);
    }
    if (st == SEC_E_OK) m_handle.Reset({m_sspi, credentials});
    return st;
}

NetOutcome TlsChannel::Handshake(SOCKET s, const std::string& host, const std::string& serverName,
                                 const PinList& pins, uint32_t handshakeMs, const Deadline& deadline,
                                 const std::atomic<bool>& cancel, std::shared_ptr<TlsCredential> credential) {
    // The channel can be used for one connection after another. Everything from the last one is
    // cleared first: bytes left in m_in would otherwise be taken for the new printer's answer.
    Release();
    m_socket = s;
    m_host = host;
    m_serverName = serverName;
    m_detail.clear();
    m_trustNote.clear();
    m_inLength = 0;
    m_handshakeBytes = 0;
    m_postHandshake = 0;
    m_emptyRecords = 0;
    m_alert = -1;
    m_closeNotify = false;
    m_closed = false;
    if (!m_sspi) return Fail(NetOutcome::TlsFailed, "the system has no SSPI");
    // A handle belongs to the function table that made it, so a credential from another table is
    // not used; a new one is made below.
    if (credential && credential->Sspi() != m_sspi) credential.reset();
    if (!credential) {
        credential.reset(new (std::nothrow) TlsCredential(m_sspi));
        if (!credential) return Fail(NetOutcome::TlsFailed, "no memory for the credential");
    }
    SECURITY_STATUS st = credential->Acquire();
    if (st != SEC_E_OK) return Fail(NetOutcome::TlsFailed, "SChannel gave no client credentials: " + SspiStatusText(st));
    // Kept for as long as the session, because Step and Close pass the credentials again.
    m_credentials = std::move(credential);
    try {
        // Sets the full size once. From here on m_in.size() is the capacity, and m_inLength says
        // how much of it holds received bytes.
        m_in.assign(kInputCapacity, 0);
    } catch (const std::bad_alloc&) {
        return Fail(NetOutcome::TlsFailed, "no memory for the handshake");
    }
    NetOutcome r = Negotiate(true, handshakeMs, deadline, cancel);
    // Negotiate is also used after the handshake, where Broken is the fitting outcome. Here a
    // timeout or a break becomes TlsFailed, while Cancelled passes through as it is.
    if (r == NetOutcome::IoTimeout)
        return Fail(NetOutcome::TlsFailed, "no complete handshake within " + std::to_string(handshakeMs) + " ms");
    if (r == NetOutcome::Broken) return Fail(NetOutcome::TlsFailed, m_detail);
    if (r != NetOutcome::Ok) return r;
    // The protocol is checked before the certificate, and m_ready is set after both, so Send
    // refuses to pass data to a printer that was not accepted.
    r = CheckSession();
    if (r != NetOutcome::Ok) return r;
    r = CheckCertificate(pins);
    if (r != NetOutcome::Ok) return r;
    m_ready = true;
    return NetOutcome::Ok;
}

NetOutcome TlsChannel::ReadMore(uint32_t waitMs, const Deadline& deadline, const std::atomic<bool>& cancel,
                                bool* closed) {
    *closed = false;
    // With no room left the read would ask for zero bytes, and a count of zero would look like a
    // closed connection.
    if (m_inLength >= m_in.size())
        return Fail(NetOutcome::Broken, "a message longer than " + std::to_string(m_in.size()) + " bytes");
    size_t got = 0;
    // Appends behind the bytes already held. Ok with a count of zero is the end of the stream,
    // reported through *closed because what it means depends on the caller.
    NetOutcome r = ReceiveSome(m_socket, m_in.data() + m_inLength, m_in.size() - m_inLength, &got, waitMs, deadline,
                               cancel);
    if (r == NetOutcome::Broken) return Fail(r, "the connection failed");
    if (r != NetOutcome::Ok) return r;
    *closed = got == 0;
    m_inLength += got;
    return NetOutcome::Ok;
}

// Keeps in m_in what SChannel did not use. With 700 bytes held and 200 reported as extra, bytes
// 500 to 699 move to the front and m_inLength becomes 200. No extra buffer means that everything
// was used.
bool TlsChannel::KeepExtra(const SecBuffer& extra) {
    if (extra.BufferType != SECBUFFER_EXTRA || extra.cbBuffer == 0) {
        m_inLength = 0;
        return true;
    }
    // A larger count would make the source offset below wrap around and read outside the buffer.
    if (extra.cbBuffer > m_inLength) return false;
    // The unused bytes are the last ones given, whatever pvBuffer says.
    std::memmove(m_in.data(), m_in.data() + m_inLength - extra.cbBuffer, extra.cbBuffer);
    m_inLength = extra.cbBuffer;
    return true;
}

// Makes one call of InitializeSecurityContext and sends the token it produces. SChannel's status
// is the return value and the socket's outcome goes to *sent, since both can fail in the same step
// and Negotiate weighs one against the other.
SECURITY_STATUS TlsChannel::Step(bool first, uint32_t sendMs, const Deadline& deadline,
                                 const std::atomic<bool>& cancel, NetOutcome* sent, bool* extraKept) {
    *sent = NetOutcome::Ok;
    *extraKept = true;
    // The second buffer starts empty; SChannel marks it SECBUFFER_EXTRA when it leaves bytes over,
    // and KeepExtra reads it below.
    SecBuffer in[2] = {{static_cast<ULONG>(m_inLength), SECBUFFER_TOKEN, m_inLength ? m_in.data() : nullptr},
                       {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
    SecBuffer out[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 2, out};
    // These free SChannel's memory on return, which is after SendAll has used the token.
    ContextBuffer token(m_sspi, &out[0]);
    ContextBuffer alert(m_sspi, &out[1]);
    ULONG attributes = 0;
    CredHandle credentials = Credentials();
    // Only the first call makes the context; the later ones leave it as it is.
    CtxtHandle context = first ? CtxtHandle{} : Context();
    SECURITY_STATUS st = m_sspi->InitializeSecurityContextA(
        &credentials, first ? nullptr : &context, ServerName(), kContextFlags, 0, 0, first ? nullptr : &inDesc, 0,
        first ? &context : nullptr, &outDesc, &attributes, nullptr);
    // SEC_I_CONTINUE_NEEDED, the usual answer to the first call, is not a failure code, so the new
    // context is stored and released later.
    if (first && !FAILED(st)) m_context.Reset({m_sspi, context});
    // A token goes out even with a failure: it may be the alert that says why.
    if (out[0].cbBuffer > 0 && out[0].pvBuffer)
        *sent = SendAll(m_socket, static_cast<const uint8_t*>(out[0].pvBuffer), out[0].cbBuffer, sendMs, deadline,
                        cancel);
    // After any other status m_in stays as it is: an incomplete message is given again in full
    // once more bytes have been added.
    if (!first && (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED)) *extraKept = KeepExtra(in[1]);
    return st;
}

// Repeats read, scan and step until SChannel is done. waitMs covers the whole loop, not a single
// read, so a printer that sends byte by byte gains no time. When initial is false the hello is
// skipped and the loop starts with the bytes already in m_in.
NetOutcome TlsChannel::Negotiate(bool initial, uint32_t waitMs, const Deadline& deadline,
                                 const std::atomic<bool>& cancel) {
    const Deadline by(waitMs);
    NetOutcome sent;
    bool kept;
    bool needInput = false;
    if (initial) {
        SECURITY_STATUS st = Step(true, by.LeftMs(), deadline, cancel, &sent, &kept);
        // The first call has no input and so cannot finish; SEC_E_OK would be as wrong here as an
        // error.
        if (st != SEC_I_CONTINUE_NEEDED) return Fail(NetOutcome::TlsFailed, "SChannel began no handshake: " + SspiStatusText(st));
        if (sent != NetOutcome::Ok) return sent == NetOutcome::Cancelled ? sent : Fail(sent, "the hello could not be sent");
        needInput = true;
    }
    for (unsigned rounds = 0;;) {
        if (needInput) {
            bool closed = false;
            const size_t before = m_inLength;
            NetOutcome r = ReadMore(by.LeftMs(), deadline, cancel, &closed);
            if (r != NetOutcome::Ok) return r;
            if (closed) {
                std::string why = initial ? "the printer closed the connection during the handshake"
                                          : "the printer closed the connection after a handshake message";
                if (m_alert >= 0) why += " after the alert " + AlertText(static_cast<uint8_t>(m_alert));
                return Fail(NetOutcome::Broken, why);
            }
            // Only Handshake resets this count, so bytes read here after the handshake add to the
            // same limit.
            m_handshakeBytes += m_inLength - before;
            if (m_handshakeBytes > kMaxHandshakeBytes)
                return Fail(NetOutcome::Broken, "more than " + std::to_string(kMaxHandshakeBytes) + " handshake bytes");
            needInput = false;
        }
        RecordScan scan = ScanRecords(m_in.data(), m_inLength);
        // Remembered because the alert's bytes may be gone from m_in by the time the failure
        // shows. -1 stands for none, since 0 is a real code, close_notify.
        if (scan.alert) m_alert = scan.alertDescription;
        if (scan.result != Framing::Ok) {
            std::string why = std::string("the printer sent ") + FramingText(scan.result);
            if (scan.result == Framing::PlainHttp) why += " (a printer without TLS has an ipp:// or http:// URL)";
            return Fail(NetOutcome::Broken, why);
        }
        // A part of a record is of no use to SChannel yet.
        if (initial && scan.complete == 0) {
            // After the handshake there is no such wait: Step is called with what is there and
            // reports SEC_E_INCOMPLETE_MESSAGE if it needs more.
            needInput = true;
            continue;
        }
        // Counts steps, not reads. Without this limit a status that uses up no input could repeat
        // over the same bytes for ever.
        if (++rounds > kMaxHandshakeRounds)
            return Fail(NetOutcome::Broken, "no end of the handshake after " + std::to_string(kMaxHandshakeRounds) + " steps");
        SECURITY_STATUS st = Step(false, by.LeftMs(), deadline, cancel, &sent, &kept);
        if (sent == NetOutcome::Cancelled) return sent;
        if (!kept) return Fail(NetOutcome::Broken, "SChannel reported more unused bytes than it was given");
        if (st == SEC_E_OK) {
            // SChannel considers itself done, but the printer still lacks the last message, so the
            // session is not usable.
            if (sent != NetOutcome::Ok) return Fail(sent, "the handshake's last message could not be sent");
            return NetOutcome::Ok;
        }
        // With any other error status the send failure is passed over, because SChannel's own
        // reason, reported below, says more.
        if (sent != NetOutcome::Ok && (st == SEC_I_CONTINUE_NEEDED || st == SEC_E_INCOMPLETE_MESSAGE))
            return Fail(sent, "a handshake message could not be sent");
        if (st == SEC_I_CONTINUE_NEEDED) {
            // Bytes left over may already hold the next message, so they are used first. Reading
            // at once could wait for something the printer has already sent.
            needInput = m_inLength == 0;
        } else if (st == SEC_E_INCOMPLETE_MESSAGE) {
            // m_in was left whole, so the next read completes the message in place.
            needInput = true;
        } else if (st == SEC_I_INCOMPLETE_CREDENTIALS) {
            // The printer asks for a client certificate: there is none, and
            // SChannel goes on without one over the same bytes.
        } else {
            std::string why = "SChannel: " + SspiStatusText(st);
            if (m_alert >= 0) why += "; the printer sent the alert " + AlertText(static_cast<uint8_t>(m_alert));
            return Fail(NetOutcome::Broken, why);
        }
    }
}

// Also fills m_protocol, which PostHandshake consults later, and m_sizes, by which Send lays out
// its records.
NetOutcome TlsChannel::CheckSession() {
    SecPkgContext_ConnectionInfo info = {};
    CtxtHandle context = Context();
    SECURITY_STATUS st = m_sspi->QueryContextAttributesA(&context, SECPKG_ATTR_CONNECTION_INFO, &info);
    if (st != SEC_E_OK) return Fail(NetOutcome::TlsFailed, "no connection information: " + SspiStatusText(st));
    m_protocol = info.dwProtocol;
    // The credential already leaves the old protocols out; this looks at what was really
    // negotiated.
    if (!ProtocolAcceptable(m_protocol))
        return Fail(NetOutcome::TlsFailed,
                    std::string("the printer spoke ") + ProtocolName(m_protocol) + "; TLS 1.2 or later is required");
    st = m_sspi->QueryContextAttributesA(&context, SECPKG_ATTR_STREAM_SIZES, &m_sizes);
    // A maximum message of zero would keep Send looping without progress, and the upper limits
    // keep its buffer small.
    if (st != SEC_E_OK || m_sizes.cbHeader > kMaxStreamPart || m_sizes.cbTrailer > kMaxStreamPart ||
        m_sizes.cbMaximumMessage == 0 || m_sizes.cbMaximumMessage > kMaxStreamMessage)
        return Fail(NetOutcome::TlsFailed, "no usable record sizes: " + SspiStatusText(st));
    return NetOutcome::Ok;
}

NetOutcome TlsChannel::CheckCertificate(const PinList& pins) {
    UniqueCertificate certificate;
    CtxtHandle context = Context();
    SECURITY_STATUS st =
        m_sspi->QueryContextAttributesA(&context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, certificate.Put());
    if (st != SEC_E_OK || !certificate) return Fail(NetOutcome::Untrusted, "the printer showed no certificate");
    // The certificate is judged against m_host; m_serverName goes to SChannel alone.
    CertificateFacts facts = ExamineCertificate(certificate.Get(), m_host);
    certificate.Reset();
    // Without a hash there is nothing to compare with the pins or to show in the reason, so even a
    // good chain is refused.
    if (!facts.hashed) return Fail(NetOutcome::Untrusted, "its SHA-256 fingerprint could not be computed");
    TrustVerdict verdict = DecideTrust(facts.chainProblem, facts.fingerprint, pins);
    if (verdict.trust == Trust::Refused) return Fail(NetOutcome::Untrusted, verdict.why);
    m_trustNote = verdict.why;
    return NetOutcome::Ok;
}

// Cuts the data into records of at most the size SChannel allows and sends them one by one: with a
// maximum of 16384, 40000 bytes go out as 16384, 16384 and 7232. Size zero sends nothing and is
// Ok.
NetOutcome TlsChannel::Send(const uint8_t* data, size_t size, uint32_t ioMs, const Deadline& deadline,
                            const std::atomic<bool>& cancel) {
    if (!m_ready) return Fail(NetOutcome::Broken, "no TLS session");
    const size_t header = m_sizes.cbHeader;
    const size_t trailer = m_sizes.cbTrailer;
    const size_t most = m_sizes.cbMaximumMessage;
    try {
        // Room for the largest record, reused for each one, so the pointers below stay valid
        // throughout the loop.
        m_out.resize(header + most + trailer);
    } catch (const std::bad_alloc&) {
        return Fail(NetOutcome::Broken, "no memory for a record");
    }
    for (size_t at = 0; at < size;) {
        if (cancel.load()) return NetOutcome::Cancelled;
        const size_t n = size - at < most ? size - at : most;
        // EncryptMessage works in place, so the caller's const data is copied behind the space for
        // the header.
        std::memcpy(m_out.data() + header, data + at, n);
        // The trailer starts right behind the n bytes of this record, not behind the room for a
        // full one; a short last record therefore has no gap.
        SecBuffer b[4] = {{static_cast<ULONG>(header), SECBUFFER_STREAM_HEADER, m_out.data()},
                          {static_cast<ULONG>(n), SECBUFFER_DATA, m_out.data() + header},
                          {static_cast<ULONG>(trailer), SECBUFFER_STREAM_TRAILER, m_out.data() + header + n},
                          {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
        CtxtHandle context = Context();
        SECURITY_STATUS st = m_sspi->EncryptMessage(&context, 0, &desc, 0);
        if (st != SEC_E_OK) return Fail(NetOutcome::Broken, "encrypting: " + SspiStatusText(st));
        // The record is header, data and trailer back to back; only the trailer may shrink.
        if (b[0].cbBuffer != header || b[1].cbBuffer != n || b[2].cbBuffer > trailer)
            return Fail(NetOutcome::Broken, "SChannel changed the record's layout");
        // Uses the trailer length that SChannel reported, which can be below the room given to it.
        NetOutcome r = SendAll(m_socket, m_out.data(), header + n + b[2].cbBuffer, ioMs, deadline, cancel);
        if (r != NetOutcome::Ok) return r == NetOutcome::Broken ? Fail(r, "the connection failed") : r;
        at += n;
    }
    return NetOutcome::Ok;
}

NetOutcome TlsChannel::PostHandshake(uint32_t ioMs, const Deadline& deadline, const std::atomic<bool>& cancel) {
    // TLS 1.3 sends tickets and key updates after the handshake; before it,
    // the same status asks for a renegotiation, which no printer needs.
    if (!(m_protocol & SP_PROT_TLS1_3)) return Fail(NetOutcome::Broken, "the printer asked to renegotiate; refused");
    // Counted over the whole session, as only Handshake sets it back to zero.
    if (++m_postHandshake > kMaxPostHandshake)
        return Fail(NetOutcome::Broken,
                    "more than " + std::to_string(kMaxPostHandshake) + " handshake messages after the handshake");
    NetOutcome r = Negotiate(false, ioMs, deadline, cancel);
    return r == NetOutcome::TlsFailed ? NetOutcome::Broken : r;
}

// Decrypts one record per round and feeds the plain text to reader, until the reader wants no
// more, the printer ends the session or something fails. Bytes behind the record just used stay in
// m_in for the next round or the next call.
NetOutcome TlsChannel::Receive(ResponseReader* reader, uint32_t ioMs, const Deadline& deadline,
                               const std::atomic<bool>& cancel) {
    if (!m_ready) return Fail(NetOutcome::Broken, "no TLS session");
    for (;;) {
        if (cancel.load()) return NetOutcome::Cancelled;
        if (deadline.LeftMs() == 0) return NetOutcome::IoTimeout;
        RecordScan scan = ScanRecords(m_in.data(), m_inLength);
        if (scan.result != Framing::Ok)
            return Fail(NetOutcome::Broken, std::string("the printer sent ") + FramingText(scan.result));
        // The socket is read only when no whole record is at hand; otherwise the loop could wait
        // although the answer has already arrived.
        if (scan.complete == 0) {
            bool closed = false;
            NetOutcome r = ReadMore(ioMs, deadline, cancel, &closed);
            if (r != NetOutcome::Ok) return r;
            // Without close_notify the end may be a cut connection, so it is not passed to the
            // reader as the regular end of the answer.
            if (closed) return Fail(NetOutcome::Broken, "the printer closed the connection without close_notify");
            continue;
        }

        // All held bytes are offered, perhaps several records; SChannel decrypts the first and
        // returns the others as extra. The three empty buffers give it room to describe the parts.
        SecBuffer b[4] = {{static_cast<ULONG>(m_inLength), SECBUFFER_DATA, m_in.data()},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
        CtxtHandle context = Context();
        SECURITY_STATUS st = m_sspi->DecryptMessage(&context, &desc, 0, nullptr);
        if (st == SEC_E_INCOMPLETE_MESSAGE) {
            // The scan saw a whole record: SChannel wants more than TLS lets a record be.
            return Fail(NetOutcome::Broken, "SChannel asked for more than a whole record");
        }
        // The printer's close_notify: the reader is told that the input ends here, and this counts
        // as a regular end.
        if (st == SEC_I_CONTEXT_EXPIRED) {
            m_closeNotify = true;
            reader->Close();
            return NetOutcome::Ok;
        }
        if (st != SEC_E_OK && st != SEC_I_RENEGOTIATE) return Fail(NetOutcome::Broken, "decrypting: " + SspiStatusText(st));

        const SecBuffer* plain = nullptr;
        const SecBuffer* extra = nullptr;
        // SChannel rewrites the buffer types, so the parts are found by type and not by position.
        for (const SecBuffer& x : b) {
            if (x.BufferType == SECBUFFER_DATA && !plain) plain = &x;
            if (x.BufferType == SECBUFFER_EXTRA && !extra) extra = &x;
        }
        bool wantsMore = true;
        if (plain && plain->cbBuffer > 0) {
            // Decrypted in place: it must lie inside what was given.
            const uint8_t* p = static_cast<const uint8_t*>(plain->pvBuffer);
            // Written as subtractions so that nothing can overflow: with 100 bytes held and 40 of
            // plain text, the offset may be 60 at most.
            if (!p || p < m_in.data() || plain->cbBuffer > m_inLength ||
                static_cast<size_t>(p - m_in.data()) > m_inLength - plain->cbBuffer)
                return Fail(NetOutcome::Broken, "SChannel's plain text lies outside the record");
            // Has to come before KeepExtra: the plain text lies inside m_in, and moving the rest
            // to the front would overwrite it.
            wantsMore = reader->Feed(p, plain->cbBuffer);
            m_emptyRecords = 0;
        } else if (st == SEC_E_OK && scan.firstType == kRecordAlert) {
            // Wine ends a session with SEC_E_OK and no data where Windows says
            // SEC_I_CONTEXT_EXPIRED: an alert after the handshake ends it either way.
            m_closeNotify = true;
        } else if (st == SEC_E_OK && ++m_emptyRecords > kMaxEmptyRecords) {
            // The count starts again with each record that has data, so only an unbroken run
            // reaches the limit. Such a run would otherwise keep the loop busy while the reader
            // gets nothing.
            return Fail(NetOutcome::Broken,
                        "more than " + std::to_string(kMaxEmptyRecords) + " records in a row without data");
        }
        SecBuffer none = {0, SECBUFFER_EMPTY, nullptr};
        // Done before the returns below, so that m_in is in order for another call of Receive.
        if (!KeepExtra(extra ? *extra : none))
            return Fail(NetOutcome::Broken, "SChannel reported more unused bytes than it was given");
        // A finished answer returns before handshake messages are dealt with, so trouble with
        // those cannot spoil it.
        if (!wantsMore) return NetOutcome::Ok;
        if (m_closeNotify) {
            reader->Close();
            return NetOutcome::Ok;
        }
        if (st == SEC_I_RENEGOTIATE) {
            // KeepExtra has already put the bytes SChannel handed back at the front of m_in, where
            // Negotiate expects its input.
            NetOutcome r = PostHandshake(ioMs, deadline, cancel);
            if (r != NetOutcome::Ok) return r;
        }
    }
}

// Tells the printer that the session ends, with a single attempt: m_closed is set before anything
// can fail. Failures are not reported. The socket stays open and the context is kept until
// Release.
void TlsChannel::Close() {
    if (!m_ready || m_closed) return;
    m_closed = true;
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control = {sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, &control};
    CtxtHandle context = Context();
    // The token only marks the context for shutdown; it is the next InitializeSecurityContext call
    // that produces the close_notify message to send.
    if (m_sspi->ApplyControlToken(&context, &controlDesc) != SEC_E_OK) return;
    SecBuffer out = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, &out};
    ContextBuffer token(m_sspi, &out);
    ULONG attributes = 0;
    CredHandle credentials = Credentials();
    SECURITY_STATUS st = m_sspi->InitializeSecurityContextA(&credentials, &context, ServerName(), kContextFlags, 0,
                                                            0, nullptr, 0, nullptr, &outDesc, &attributes, nullptr);
    // One try on the non-blocking socket: a printer that does not take it
    // does not hold up the end of the request.
    if ((st == SEC_E_OK || st == SEC_I_CONTEXT_EXPIRED) && out.pvBuffer && out.cbBuffer > 0)
        send(m_socket, static_cast<const char*>(out.pvBuffer), static_cast<int>(out.cbBuffer), 0);
}

}  // namespace kqipp
