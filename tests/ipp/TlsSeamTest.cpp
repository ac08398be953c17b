// The TLS channel against an SSPI table that plays what Windows' SChannel
// does and Wine's does not: TLS 1.3 messages after the handshake reported as
// SEC_I_RENEGOTIATE, close_notify as SEC_I_CONTEXT_EXPIRED, a printer asking
// for a client certificate, a system that knows only the older credentials,
// a protocol older than TLS 1.2; and the chain verdicts Wine gets wrong. Its
// records are real record headers around plain bodies, over a real socket.
#define SCHANNEL_USE_BLACKLISTS
#include "TlsChannel.h"

#include <subauth.h>
#include <schannel.h>

#include "HttpReader.h"
#include "TlsCertificate.h"
#include "TlsPeers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace kqipp;
using kqtest::TlsRecord;

namespace {

// A self-signed certificate for an invented printer, and its SHA-256 as
// openssl x509 -fingerprint -sha256 prints it.
const char kCertificateHex[] =
    "308201ba3082015fa00302010202146bcdecdb620d97ea5f454d5512338f1678c91dad300a06082a8648ce3d04030230"
    "20311e301c06035504030c1563696e6465722e76656c6c756d6f726f2e746573743020170d3236313232343137343630"
    "375a180f32313236313133303137343630375a3020311e301c06035504030c1563696e6465722e76656c6c756d6f726f"
    "2e746573743059301306072a8648ce3d020106082a8648ce3d030107034200042f4fd8d3e2f66921928328815b93cede"
    "054fe5d5a58f10421b98ffa75195d1d1346cac47f8c40790856fcb49cc9da8d9efc269884a641cec8f1eeba247eb50da"
    "a3753073301d0603551d0e04160414dcf5f89989941f93620978710b5c72df58ea542c301f0603551d23041830168014"
    "dcf5f89989941f93620978710b5c72df58ea542c300f0603551d130101ff040530030101ff30200603551d1104193017"
    "821563696e6465722e76656c6c756d6f726f2e74657374300a06082a8648ce3d0403020349003046022100e7e3ac5934"
    "c7147990e33fb666f720bc2e0de3cf11fe79b160678e7e4b5df33f022100a35c715afaaaa661fa6f29e143f89b848817"
    "076ef526f9fdd4a4dc333d283a36";
// Thirty-two hex pairs joined by colons, 95 characters. It is used twice: parsed into a pin, and
// searched for as text in the refusal of an unpinned certificate, so its upper case and colons
// must match what the channel prints.
const char kCertificateSha256[] =
    "23:23:02:07:F2:FF:32:B7:D9:65:CF:9A:86:F4:C9:B6:C2:59:5F:1A:9C:EC:2D:0C:8B:19:75:B6:81:B8:8E:C0";

// Reads two hex digits per byte, so the leading "30" becomes the single byte 0x30. The condition
// looks at both digits and stops at the terminator.
std::string CertificateDer() {
    std::string der;
    for (size_t i = 0; kCertificateHex[i] && kCertificateHex[i + 1]; i += 2)
        der += static_cast<char>(std::stoi(std::string(kCertificateHex + i, 2), nullptr, 16));
    return der;
}

// ---------------------------------------------------------------- the fake SChannel

struct Fake {
    // What it plays.
    DWORD protocol = SP_PROT_TLS1_2_CLIENT;
    bool refuseCurrentCredentials = false;
    bool showCertificate = true;
    // Largest plain body of one record, as FakeQuery reports it. Lowering it makes the channel
    // split a short request.
    ULONG maxMessage = 16384;
    // What it saw.
    int credentials = 0, credentialsFreed = 0, contexts = 0, contextsDeleted = 0;
    int buffers = 0, buffersFreed = 0;
    // The first is filled only from the current credential form and the second only from the older
    // one, so a zero in either also shows that form was not accepted.
    DWORD currentDisabled = 0, olderEnabled = 0, flags = 0;
    int postHandshakeSteps = 0;
    bool askedForCertificate = false;
    // Set when "done" is taken. From then on a step on an existing context counts as one after the
    // handshake. It belongs to the fake and not to a context, so a second connection on the same
    // fake needs it cleared first.
    bool established = false;
    bool shutdown = false;
};
// SSPI's functions take no pointer for the caller's own data, so the fakes share this one state.
// It describes a single connection at a time.
Fake g_fake;

// Hands out a token in the first output buffer, allocated as SSPI would for a caller that lets it
// allocate. The channel has to give it back through FreeContextBuffer, and the two buffer counts
// show whether it did.
void Token(PSecBufferDesc out, const std::string& bytes) {
    char* p = new char[bytes.size()];
    std::memcpy(p, bytes.data(), bytes.size());
    out->pBuffers[0].pvBuffer = p;
    out->pBuffers[0].cbBuffer = static_cast<ULONG>(bytes.size());
    ++g_fake.buffers;
}

// Length of the whole record at the front, or 0 when it is not all there.
size_t WholeRecord(const char* data, size_t size) {
    // The header is one type byte, two version bytes and a two-byte length, high byte first. With
    // fewer than five bytes the length cannot be read yet.
    if (size < 5) return 0;
    // The bytes go through uint8_t because char may be signed: the length bytes 03 EC must give
    // 1004, and so a record of 1009 bytes, while a negative EC would spoil the sum.
    size_t n = 5 + (static_cast<size_t>(static_cast<uint8_t>(data[3])) << 8 | static_cast<uint8_t>(data[4]));
    return size >= n ? n : 0;
}

SECURITY_STATUS WINAPI FakeAcquire(SEC_CHAR*, SEC_CHAR*, ULONG, void*, void* auth, SEC_GET_KEY_FN, void*,
                                   PCredHandle handle, PTimeStamp) {
    // Both credential structures begin with their version as a DWORD, so it can be read before it
    // is known which of them was passed.
    const DWORD version = *static_cast<const DWORD*>(auth);
    if (version == SCH_CREDENTIALS_VERSION) {
        // Refused before anything is counted, since a failed call gives out no handle that would
        // have to be freed.
        if (g_fake.refuseCurrentCredentials) return SEC_E_UNKNOWN_CREDENTIALS;
        const SCH_CREDENTIALS* c = static_cast<const SCH_CREDENTIALS*>(auth);
        g_fake.currentDisabled = c->cTlsParameters ? c->pTlsParameters->grbitDisabledProtocols : 0;
        g_fake.flags = c->dwFlags;
    } else {
        const SCHANNEL_CRED* c = static_cast<const SCHANNEL_CRED*>(auth);
        g_fake.olderEnabled = c->grbitEnabledProtocols;
        g_fake.flags = c->dwFlags;
    }
    ++g_fake.credentials;
    handle->dwLower = 1;
    handle->dwUpper = 0;
    return SEC_E_OK;
}

SECURITY_STATUS WINAPI FakeFreeCredentials(PCredHandle) {
    ++g_fake.credentialsFreed;
    return SEC_E_OK;
}

// A small state machine. Without a context it starts one and says hello; after a shutdown it
// writes the closing record; once established it only counts the step; otherwise it takes one
// whole record for each call and acts on its body.
SECURITY_STATUS WINAPI FakeInitialize(PCredHandle, PCtxtHandle context, SEC_CHAR*, ULONG, ULONG, ULONG,
                                      PSecBufferDesc in, ULONG, PCtxtHandle newContext, PSecBufferDesc out, ULONG*,
                                      PTimeStamp) {
    if (!context) {
        ++g_fake.contexts;
        newContext->dwLower = 1;
        newContext->dwUpper = 0;
        Token(out, TlsRecord(22, "hello"));
        return SEC_I_CONTINUE_NEEDED;
    }
    // Tested before the established state, because a channel normally closes after its handshake.
    // In the other order the closing call would be counted as a post-handshake step and no
    // close_notify would come out.
    if (g_fake.shutdown) {
        Token(out, TlsRecord(21, "close"));
        return SEC_E_OK;
    }
    SecBuffer* token = in ? &in->pBuffers[0] : nullptr;
    // A missing token is treated as no bytes at all, which ends below in SEC_E_INCOMPLETE_MESSAGE.
    const char* data = token && token->pvBuffer ? static_cast<const char*>(token->pvBuffer) : "";
    const size_t size = token ? token->cbBuffer : 0;
    if (g_fake.established) {
        // As Windows does after a ticket: nothing of the input is used.
        ++g_fake.postHandshakeSteps;
        // All input is handed back as left over. Only the count is given, with no pointer, so the
        // caller has to find these bytes at the tail of its own input.
        if (size) in->pBuffers[1] = {static_cast<ULONG>(size), SECBUFFER_EXTRA, nullptr};
        return SEC_E_OK;
    }
    const size_t used = WholeRecord(data, size);
    // Nothing is consumed here: the caller keeps its bytes, reads more and passes them again from
    // the start of the record.
    if (!used) return SEC_E_INCOMPLETE_MESSAGE;
    const std::string body(data + 5, used - 5);
    // The first time, the record is not consumed and no extra buffer is set, so the channel has to
    // repeat the step with the same input. The repeat finds the flag set and goes on as for
    // "more".
    if (body == "cred" && !g_fake.askedForCertificate) {
        g_fake.askedForCertificate = true;
        return SEC_I_INCOMPLETE_CREDENTIALS;
    }
    // Records that arrived together are returned for the next call. With "more" and "done" in one
    // read, 18 bytes come in, 9 are used and 9 are reported as extra.
    if (used < size) in->pBuffers[1] = {static_cast<ULONG>(size - used), SECBUFFER_EXTRA, nullptr};
    if (body == "cred" || body == "more") return SEC_I_CONTINUE_NEEDED;
    if (body == "done") {
        g_fake.established = true;
        // Success comes with a last token. A channel that stopped at SEC_E_OK without sending it
        // would leave the printer waiting; the test of the handshake steps looks for "finished" on
        // the wire.
        Token(out, TlsRecord(22, "finished"));
        return SEC_E_OK;
    }
    return SEC_E_ILLEGAL_MESSAGE;
}

SECURITY_STATUS WINAPI FakeDeleteContext(PCtxtHandle) {
    ++g_fake.contextsDeleted;
    return SEC_E_OK;
}

// Only notes the request to shut down. The closing record itself comes from the next
// InitializeSecurityContext call, so the channel must make both calls in this order. Other control
// tokens are accepted and ignored.
SECURITY_STATUS WINAPI FakeApplyControl(PCtxtHandle, PSecBufferDesc token) {
    if (token->cBuffers == 1 && token->pBuffers[0].cbBuffer == sizeof(DWORD) &&
        *static_cast<DWORD*>(token->pBuffers[0].pvBuffer) == SCHANNEL_SHUTDOWN)
        g_fake.shutdown = true;
    return SEC_E_OK;
}

SECURITY_STATUS WINAPI FakeQuery(PCtxtHandle, ULONG attribute, void* out) {
    switch (attribute) {
    case SECPKG_ATTR_CONNECTION_INFO: {
        SecPkgContext_ConnectionInfo info = {};
        info.dwProtocol = g_fake.protocol;
        *static_cast<SecPkgContext_ConnectionInfo*>(out) = info;
        return SEC_E_OK;
    }
    // In order: header size, largest trailer, largest message, number of buffers and block size.
    // The trailer given is the room to reserve, not the length each record will have.
    case SECPKG_ATTR_STREAM_SIZES:
        *static_cast<SecPkgContext_StreamSizes*>(out) = {5, 16, g_fake.maxMessage, 4, 16};
        return SEC_E_OK;
    case SECPKG_ATTR_REMOTE_CERT_CONTEXT: {
        if (!g_fake.showCertificate) return SEC_E_NO_CREDENTIALS;
        // Each query makes a new certificate context, which the caller must free. It holds its own
        // copy of the encoded bytes, so the local string may go.
        const std::string der = CertificateDer();
        *static_cast<PCCERT_CONTEXT*>(out) = CertCreateCertificateContext(
            X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
        return SEC_E_OK;
    }
    }
    return SEC_E_UNSUPPORTED_FUNCTION;
}

// Expects header, data and trailer in the first three buffers. The data stays as it is, so the
// tests can read what was sent, and only the header and trailer are written around it.
SECURITY_STATUS WINAPI FakeEncrypt(PCtxtHandle, ULONG, PSecBufferDesc desc, ULONG) {
    SecBuffer* b = desc->pBuffers;
    const ULONG n = b[1].cbBuffer;
    char* header = static_cast<char*>(b[0].pvBuffer);
    const ULONG trailer = 4;  // shorter than the most it asked room for
    header[0] = 23;
    header[1] = 3;
    header[2] = 3;
    // The length covers data and trailer: 1000 bytes and a trailer of 4 make 1004, written as 03
    // EC.
    header[3] = static_cast<char>((n + trailer) >> 8);
    header[4] = static_cast<char>((n + trailer) & 0xFF);
    std::memset(b[2].pvBuffer, 'T', trailer);
    // Tells the caller the real trailer length. Sending the 16 bytes it reserved would put 12
    // stray bytes before the next record's header.
    b[2].cbBuffer = trailer;
    return SEC_E_OK;
}

// Takes one record from the front of the first buffer and rewrites all four to describe it, in
// place. The buffers are filled in before the status is chosen, so what follows the record is
// reported for a ticket or a close as well.
SECURITY_STATUS WINAPI FakeDecrypt(PCtxtHandle, PSecBufferDesc desc, ULONG, ULONG*) {
    SecBuffer* b = desc->pBuffers;
    char* data = static_cast<char*>(b[0].pvBuffer);
    const size_t size = b[0].cbBuffer;
    const size_t used = WholeRecord(data, size);
    if (!used) return SEC_E_INCOMPLETE_MESSAGE;
    const uint8_t type = static_cast<uint8_t>(data[0]);
    const std::string body(data + 5, used - 5);
    b[0] = {5, SECBUFFER_STREAM_HEADER, data};
    b[1] = {static_cast<ULONG>(used - 5), SECBUFFER_DATA, data + 5};
    b[2] = {0, SECBUFFER_STREAM_TRAILER, data + used};
    // For a ticket record of 11 bytes followed by another of the same size, the last 11 bytes are
    // reported here with a pointer to where they start.
    b[3] = used < size ? SecBuffer{static_cast<ULONG>(size - used), SECBUFFER_EXTRA, data + used}
                       : SecBuffer{0, SECBUFFER_EMPTY, nullptr};
    if (type == 22 && body == "ticket") {
        // A ticket carries nothing for the HTTP reader, so no data is reported with it.
        b[1].cbBuffer = 0;
        return SEC_I_RENEGOTIATE;
    }
    // The data buffer still holds the five bytes "close" here. The channel must not pass them on,
    // or they would end up in a body that runs to the close.
    if (type == 21 && body == "close") return SEC_I_CONTEXT_EXPIRED;
    // Success without data is also the answer for an empty application record. Only the type byte
    // in the record's header tells the two apart.
    if (type == 21 && body == "wine-close") {
        b[1].cbBuffer = 0;
        return SEC_E_OK;
    }
    // Application data passes unless its body starts with "bad". Any other record that reaches
    // this point fails to decrypt.
    if (type == 23 && body.compare(0, 3, "bad") != 0) return SEC_E_OK;
    return SEC_E_DECRYPT_FAILURE;
}

// Counterpart of Token: the memory came from new[] there and is released the same way.
SECURITY_STATUS WINAPI FakeFreeBuffer(void* p) {
    delete[] static_cast<char*>(p);
    ++g_fake.buffersFreed;
    return SEC_E_OK;
}

// Entries not set here stay null, so the channel can only call the functions filled in below.
SecurityFunctionTableA FakeTable() {
    SecurityFunctionTableA t = {};
    t.AcquireCredentialsHandleA = FakeAcquire;
    t.FreeCredentialsHandle = FakeFreeCredentials;
    t.InitializeSecurityContextA = FakeInitialize;
    t.DeleteSecurityContext = FakeDeleteContext;
    t.ApplyControlToken = FakeApplyControl;
    t.QueryContextAttributesA = FakeQuery;
    t.EncryptMessage = FakeEncrypt;
    t.DecryptMessage = FakeDecrypt;
    t.FreeContextBuffer = FakeFreeBuffer;
    return t;
}

// ---------------------------------------------------------------- the printer's end

class TlsSeam : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }

    // Runs after the test's local channels are destroyed, when all they acquired must have been
    // returned.
    void TearDown() override { ExpectAllReturned(); }

    // A fresh fake and connection, for the next case of a table.
    void Reset() {
        // The counts have to be compared before the new fake wipes them. A channel of the previous
        // case must be gone by now, which is why some tests put theirs in a block of its own.
        ExpectAllReturned();
        g_fake = Fake();
        Reconnect();
        m_table = FakeTable();
    }

    // A fresh connection to the printer's end; what the fake saw stays.
    void Reconnect() {
        ASSERT_TRUE(m_winsock.Ok());
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        // The port is left at zero for the system to choose; getsockname then writes it into the
        // same address, which connect uses.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof a;
        ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a));
        ASSERT_EQ(0, listen(listener, 1));
        ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length));
        m_client = UniqueSocket(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        // One thread plays both ends. The connect finishes against the listener's backlog, so
        // accept can follow it without waiting.
        ASSERT_EQ(0, connect(m_client.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a));
        m_printer = UniqueSocket(accept(listener, nullptr, nullptr));
        closesocket(listener);
        ASSERT_TRUE(m_printer.Valid());
        u_long on = 1;
        // Made non-blocking only once connected, so that connect above completes in one call.
        ASSERT_EQ(0, ioctlsocket(m_client.Get(), FIONBIO, &on));
    }

    // Every handle and buffer the channels had from SSPI went back.
    static void ExpectAllReturned() {
        EXPECT_EQ(g_fake.credentials, g_fake.credentialsFreed);
        EXPECT_EQ(g_fake.contexts, g_fake.contextsDeleted);
        EXPECT_EQ(g_fake.buffers, g_fake.buffersFreed);
    }

    // The printer's bytes, all sent before the channel reads: the channel
    // finds them in the socket as it would from a quick printer.
    void PrinterSends(const std::string& bytes) {
        ASSERT_EQ(static_cast<int>(bytes.size()), send(m_printer.Get(), bytes.data(), static_cast<int>(bytes.size()), 0));
    }

    // What the channel sent, as record bodies.
    std::vector<std::string> PrinterReads() {
        std::string bytes;
        char buffer[65536];
        fd_set set;
        for (;;) {
            FD_ZERO(&set);
            FD_SET(m_printer.Get(), &set);
            // A pause of 200 ms counts as the end of what the channel sent. The time is set anew
            // for each wait.
            timeval tv = {0, 200000};
            if (select(0, &set, nullptr, nullptr, &tv) <= 0) break;
            int n = recv(m_printer.Get(), buffer, sizeof buffer, 0);
            if (n <= 0) break;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        std::vector<std::string> bodies;
        size_t used;
        // A record cut off at the end gives length 0 and is left out of the result.
        while ((used = WholeRecord(bytes.data(), bytes.size())) > 0) {
            bodies.push_back(bytes.substr(5, used - 5));
            bytes.erase(0, used);
        }
        return bodies;
    }

    NetOutcome Handshake(TlsChannel* channel, const PinList& pins = PinList()) {
        return channel->Handshake(m_client.Get(), "cinder.vellumoro.test", "cinder.vellumoro.test", pins, 5000,
                                  Deadline(10000), m_cancel);
    }

    NetOutcome Receive(TlsChannel* channel, ResponseReader* reader) {
        return channel->Receive(reader, 5000, Deadline(10000), m_cancel);
    }

    PinList Pin() {
        Fingerprint f;
        EXPECT_TRUE(ParseFingerprint(kCertificateSha256, &f));
        return PinList{f};
    }

    // The stated length lets the reader finish without the connection being closed.
    static std::string Answer(const std::string& body) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    WinsockSession m_winsock;
    UniqueSocket m_client;
    UniqueSocket m_printer;
    SecurityFunctionTableA m_table = {};
    std::atomic<bool> m_cancel{false};
};

// Each ticket makes decryption report a renegotiation, with the following records as extra. Under
// TLS 1.3 the channel is to hand it to the handshake function and then go on decrypting up to the
// answer.
TEST_F(TlsSeam, Tls13MessagesAfterTheHandshakeAreTaken) {
    g_fake.protocol = SP_PROT_TLS1_3_CLIENT;
    // The ticket comes in the same read as the end of the handshake.
    PrinterSends(TlsRecord(22, "done") + TlsRecord(22, "ticket") + TlsRecord(22, "ticket") +
                 TlsRecord(23, Answer("state=idle;")));
    {
        TlsChannel channel(&m_table);
        ASSERT_EQ(NetOutcome::Ok, Handshake(&channel, Pin())) << channel.Detail();
        ResponseReader reader(1024);
        ASSERT_EQ(NetOutcome::Ok, Receive(&channel, &reader)) << channel.Detail();
        ASSERT_TRUE(reader.Done());
        EXPECT_EQ("state=idle;", std::string(reader.Body().begin(), reader.Body().end()));
        // One step for each ticket, although none of those steps consumed any of its input.
        EXPECT_EQ(2, g_fake.postHandshakeSteps);
    }
}

TEST_F(TlsSeam, EndlessTls13MessagesAreCutOff) {
    g_fake.protocol = SP_PROT_TLS1_3_CLIENT;
    std::string tickets;
    // One ticket more than the limit allows. The expected message spells the limit out as 16, so a
    // change to the constant has to be made there too.
    for (unsigned i = 0; i <= TlsChannel::kMaxPostHandshake; ++i) tickets += TlsRecord(22, "ticket");
    PrinterSends(TlsRecord(22, "done") + tickets + TlsRecord(23, Answer("late")));
    TlsChannel channel(&m_table);
    ASSERT_EQ(NetOutcome::Ok, Handshake(&channel, Pin())) << channel.Detail();
    ResponseReader reader(1024);
    // A complete answer lies behind the tickets; a channel without the limit would reach it and
    // return Ok.
    EXPECT_EQ(NetOutcome::Broken, Receive(&channel, &reader));
    EXPECT_NE(std::string::npos, channel.Detail().find("more than 16 handshake messages")) << channel.Detail();
}

TEST_F(TlsSeam, RenegotiationBeforeTls13IsRefused) {
    // The fake plays TLS 1.2 unless told otherwise, so here the same kind of record is a real
    // request to renegotiate.
    PrinterSends(TlsRecord(22, "done") + TlsRecord(22, "ticket") + TlsRecord(23, Answer("x")));
    TlsChannel channel(&m_table);
    ASSERT_EQ(NetOutcome::Ok, Handshake(&channel, Pin())) << channel.Detail();
    ResponseReader reader(1024);
    EXPECT_EQ(NetOutcome::Broken, Receive(&channel, &reader));
    EXPECT_NE(std::string::npos, channel.Detail().find("renegotiate")) << channel.Detail();
    // The refusal has to come before the handshake function is called again.
    EXPECT_EQ(0, g_fake.postHandshakeSteps);
}

TEST_F(TlsSeam, OnlyCloseNotifyEndsABodyThatRunsToTheClose) {
    // No Content-Length, so the end of the connection is all that marks the end of the body. An
    // unannounced end could be a truncation.
    const std::string toClose = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nstate=idle;";
    const struct {
        const char* what;
        std::string end;  // after the answer; "" closes the socket without close_notify
        NetOutcome outcome;
    } cases[] = {
        {"close_notify as Windows reports it", TlsRecord(21, "close"), NetOutcome::Ok},
        {"close_notify as Wine reports it", TlsRecord(21, "wine-close"), NetOutcome::Ok},
        {"the connection just ends", "", NetOutcome::Broken},
        {"a record that does not decrypt", TlsRecord(23, "bad mac"), NetOutcome::Broken},
        {"empty records without end", [] {
             std::string empty;
             // One empty record more than the limit, then a proper close_notify: without the limit
             // this case would end well, so it is the count that fails it.
             for (unsigned i = 0; i <= TlsChannel::kMaxEmptyRecords; ++i) empty += TlsRecord(23, "");
             return empty + TlsRecord(21, "close");
         }(),
         NetOutcome::Broken},
    };
    for (const auto& c : cases) {
        Reset();
        PrinterSends(TlsRecord(22, "done") + TlsRecord(23, toClose) + c.end);
        // Ends the printer's sending side only. The channel still reads all the records and then
        // finds the end of the stream.
        if (c.end.empty()) shutdown(m_printer.Get(), SD_SEND);
        TlsChannel channel(&m_table);
        ASSERT_EQ(NetOutcome::Ok, Handshake(&channel, Pin())) << c.what << ": " << channel.Detail();
        ResponseReader reader(1024);
        EXPECT_EQ(c.outcome, Receive(&channel, &reader)) << c.what << ": " << channel.Detail();
        // A body that was cut short must not pass for a complete one, so the reader may be done
        // only where the channel reports Ok.
        EXPECT_EQ(c.outcome == NetOutcome::Ok, reader.Done()) << c.what;
        if (reader.Done()) {
            EXPECT_EQ("state=idle;", std::string(reader.Body().begin(), reader.Body().end())) << c.what;
        }
    }
}

TEST_F(TlsSeam, CredentialsOfEitherFormAndNoProtocolBeforeTls12) {
    {
        PrinterSends(TlsRecord(22, "done"));
        TlsChannel channel(&m_table);
        ASSERT_EQ(NetOutcome::Ok, Handshake(&channel, Pin())) << channel.Detail();
        // The current form names what is forbidden, so protocols newer than these are left to the
        // system.
        EXPECT_EQ(static_cast<DWORD>(SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT |
                                     SP_PROT_TLS1_1_CLIENT | SP_PROT_PCT1_CLIENT),
                  g_fake.currentDisabled);
        EXPECT_EQ(0u, g_fake.olderEnabled);
    }
    // With these flags SChannel leaves the judgement of the certificate to the channel and does
    // not pick a client certificate of the user by itself.
    const DWORD required = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    EXPECT_EQ(required, g_fake.flags & required);

    // A system before the current form: the older one, TLS 1.2 only.
    Reset();
    // Set after Reset, which puts a fresh fake in place and would undo it.
    g_fake.refuseCurrentCredentials = true;
    PrinterSends(TlsRecord(22, "done"));
    {
        TlsChannel channel(&m_table);
        ASSERT_EQ(NetOutcome::Ok, Handshake(&channel, Pin())) << channel.Detail();
        // The older form works the other way round and lists what is enabled.
        EXPECT_EQ(static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT), g_fake.olderEnabled);
        EXPECT_EQ(required, g_fake.flags & required);
    }

    // Whatever the system allows, a session older than TLS 1.2 is refused.
    for (DWORD old : {static_cast<DWORD>(SP_PROT_TLS1_1_CLIENT), static_cast<DWORD>(SP_PROT_TLS1_0_CLIENT),
                      static_cast<DWORD>(SP_PROT_SSL3_CLIENT)}) {
        Reset();
        g_fake.protocol = old;
        PrinterSends(TlsRecord(22, "done"));
        TlsChannel channel(&m_table);
        // The handshake itself succeeds in the fake; the refusal comes from the protocol reported
        // afterwards.
        EXPECT_EQ(NetOutcome::TlsFailed, Handshake(&channel, Pin()));
        EXPECT_NE(std::string::npos, channel.Detail().find("TLS 1.2 or later is required")) << channel.Detail();
    }
}

TEST_F(TlsSeam, APrintersConnectionsShareOneCredential) {
    // SChannel resumes a session only on the credential it was made with.
    auto credential = std::make_shared<TlsCredential>(&m_table);
    ASSERT_EQ(SEC_E_OK, credential->Acquire());
    for (int i = 0; i < 3; ++i) {
        if (i) {
            Reconnect();
            // Cleared by hand instead of through Reset, which would wipe the counts this test
            // compares and would find the shared credential not yet freed.
            g_fake.established = false;
        }
        PrinterSends(TlsRecord(22, "done"));
        TlsChannel channel(&m_table);
        ASSERT_EQ(NetOutcome::Ok, channel.Handshake(m_client.Get(), "cinder.vellumoro.test", "cinder.vellumoro.test",
                                                    Pin(), 5000, Deadline(10000), m_cancel, credential))
            << channel.Detail();
    }
    EXPECT_EQ(1, g_fake.credentials);
    EXPECT_EQ(3, g_fake.contexts);
    // All three channels are gone here, but the test still holds its own reference.
    EXPECT_EQ(0, g_fake.credentialsFreed) << "the printer's credential went with a connection";
    credential.reset();
    EXPECT_EQ(1, g_fake.credentialsFreed);
}

TEST_F(TlsSeam, HandshakeStepsRecordsOutAndTheCertificate) {
    // A printer that asks for a client certificate, and a handshake in three steps.
    PrinterSends(TlsRecord(22, "cred") + TlsRecord(22, "more") + TlsRecord(22, "done"));
    g_fake.maxMessage = 1000;
    {
        TlsChannel channel(&m_table);
        ASSERT_EQ(NetOutcome::Ok, Handshake(&channel, Pin())) << channel.Detail();
        EXPECT_TRUE(g_fake.askedForCertificate);
        EXPECT_NE(std::string::npos, channel.TrustNote().find("pinned")) << channel.TrustNote();

        // Records no longer than SChannel's most, each with its trailer.
        std::string request(2500, 'r');
        // Index 1999 is the last byte of the second record when 2500 bytes are split into 1000,
        // 1000 and 500. Among equal bytes it shows a piece that was moved or repeated.
        request[1999] = 'e';
        ASSERT_EQ(NetOutcome::Ok,
                  channel.Send(reinterpret_cast<const uint8_t*>(request.data()), request.size(), 5000, Deadline(10000),
                               m_cancel))
            << channel.Detail();
        // Closed before the reading starts, so the closing record is among the bytes collected.
        channel.Close();
        std::vector<std::string> bodies = PrinterReads();
        // Hello, finished, three records of the request and the close. The steps for "cred" and
        // "more" send nothing.
        ASSERT_EQ(6u, bodies.size());
        EXPECT_EQ("hello", bodies[0]);
        EXPECT_EQ("finished", bodies[1]);
        std::string sent;
        for (size_t i = 2; i < 5; ++i) {
            EXPECT_EQ(i < 4 ? 1004u : 504u, bodies[i].size());
            EXPECT_EQ("TTTT", bodies[i].substr(bodies[i].size() - 4));
            sent += bodies[i].substr(0, bodies[i].size() - 4);
        }
        EXPECT_EQ(request, sent);
        EXPECT_EQ("close", bodies[5]) << "no close_notify";
    }
}

TEST_F(TlsSeam, CertificatesUnpinnedOrMissingAreRefusedWithTheirFingerprint) {
    PrinterSends(TlsRecord(22, "done"));
    {
        TlsChannel channel(&m_table);
        // No pins are given, so the self-signed certificate would need a chain to a trusted root.
        EXPECT_EQ(NetOutcome::Untrusted, Handshake(&channel));
        EXPECT_NE(std::string::npos, channel.Detail().find(std::string(kCertificateSha256) + " is not pinned"))
            << channel.Detail();
    }
    Reset();
    g_fake.showCertificate = false;
    PrinterSends(TlsRecord(22, "done"));
    TlsChannel channel(&m_table);
    // The right pin is given, so only the missing certificate can be the reason for the refusal.
    EXPECT_EQ(NetOutcome::Untrusted, Handshake(&channel, Pin()));
    EXPECT_NE(std::string::npos, channel.Detail().find("no certificate")) << channel.Detail();
}

TEST(TlsSeamChain, ErrorBitsCountWhereThePolicyPasses) {
    // An empty text means the chain is accepted. The chain's error bits and the policy's result
    // each suffice to refuse it, and values without a text of their own are shown in hex.
    const struct {
        DWORD bits;
        DWORD policy;
        const char* problem;
    } cases[] = {
        {CERT_TRUST_NO_ERROR, 0, ""},
        // Wine's SSL policy passes a chain that ends without a root.
        {CERT_TRUST_IS_PARTIAL_CHAIN, 0, "the chain ends before a trusted root"},
        {CERT_TRUST_IS_UNTRUSTED_ROOT, static_cast<DWORD>(CERT_E_UNTRUSTEDROOT), "no chain to a trusted root"},
        {CERT_TRUST_NO_ERROR, static_cast<DWORD>(CERT_E_CN_NO_MATCH), "the host name is not in the certificate"},
        {CERT_TRUST_IS_NOT_TIME_VALID, 0, "expired or not yet valid"},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, 0, "not meant for servers"},
        {0x00400000, 0, "the chain has errors 0x00400000"},
        {CERT_TRUST_NO_ERROR, 0x800B0199, "the SSL policy refused it, 0x800B0199"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.problem, ChainProblem(c.bits, c.policy)) << c.bits << " " << c.policy;
}

}  // namespace
