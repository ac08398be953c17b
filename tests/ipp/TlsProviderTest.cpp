// KQPIPP.dll loaded in this process, speaking TLS: to ippeveprinter printers
// with self-signed certificates (pinned, not pinned, pinned wrongly) and with
// one issued by a root in the system's store, to peers that break the
// handshake, through a relay that spoils records after it, and cancelled
// halfway through a handshake.
#include "KQPIPP.h"
#include "KQProvider.h"
#include "PrinterFarm.h"
#include "ProviderReceiver.h"
#include "TlsPeers.h"
#include "TraceFile.h"
#include "eKQUtil.h"

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kqtest;

namespace {

const char kDeviceId[] = "MFG:Vellumoro;MDL:Cinder 5;CMD:VMTL,VTXT;";
const char kAttributes[] =
    "ATTR textWithoutLanguage printer-device-id \"MFG:Vellumoro;MDL:Cinder 5;CMD:VMTL,VTXT;\"\n"
    "ATTR mimeMediaType document-format-supported application/octet-stream,text/plain\n";

std::string WrongPin() {
    std::string pin = "00";
    for (int i = 1; i < 32; ++i) pin += ":00";
    return pin;
}

std::string TempFile(const std::string& text) {
    char dir[MAX_PATH], path[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    GetTempFileNameA(dir, "kqt", 0, path);
    FILE* f = std::fopen(path, "wb");
    if (f) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    return path;
}

// A root certificate in the current user's store for as long as the object
// lives. Windows asks the user before it takes one there; these tests run
// under Wine, whose store takes it silently.
class ScopedTrustedRoot {
public:
    explicit ScopedTrustedRoot(const std::string& derPath) {
        FILE* f = std::fopen(derPath.c_str(), "rb");
        if (!f) return;
        std::vector<BYTE> der(16384);
        der.resize(std::fread(der.data(), 1, der.size(), f));
        std::fclose(f);
        m_certificate = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        HCERTSTORE store = OpenRoot();
        // Closing the store is what writes the addition where the chain check finds it.
        m_added = store && m_certificate &&
                  CertAddCertificateContextToStore(store, m_certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        if (store) CertCloseStore(store, 0);
    }
    ~ScopedTrustedRoot() {
        HCERTSTORE store = m_added ? OpenRoot() : nullptr;
        if (store) {
            PCCERT_CONTEXT found =
                CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, m_certificate, nullptr);
            if (found) CertDeleteCertificateFromStore(found);
            CertCloseStore(store, 0);
        }
        if (m_certificate) CertFreeCertificateContext(m_certificate);
    }
    ScopedTrustedRoot(const ScopedTrustedRoot&) = delete;
    ScopedTrustedRoot& operator=(const ScopedTrustedRoot&) = delete;
    bool Ok() const { return m_added; }

private:
    // The registry store itself: Wine's system store takes an addition but not its removal.
    static HCERTSTORE OpenRoot() {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_A, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, "Root");
    }

    PCCERT_CONTEXT m_certificate = nullptr;
    bool m_added = false;
};

class TlsProvider : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test is a process of its own, and the trace library reads its
        // settings at the first line: the provider's causes land here.
        m_tracePath = TraceFile::NewPath("ipptls");
        SetEnvironmentVariableA(KQ_TRACE_ENV_FILE, m_tracePath.c_str());
        ASSERT_TRUE(m_farm.Ok()) << "no folder for the printers: Wine's drive Z: must map /";
        ASSERT_TRUE(m_farm.WriteFile("attrs.conf", kAttributes));
        m_module = LoadLibraryA(kqpipp::kDllName);
        ASSERT_TRUE(m_module);
        m_entry = reinterpret_cast<KQP_GetProviderInfo>(
            reinterpret_cast<void*>(GetProcAddress(m_module, KQP_ENTRY_NAME)));
        ASSERT_TRUE(m_entry);
        ASSERT_EQ(0, m_entry(&m_info));
        m_receiver = std::make_unique<Receiver>(m_info);
    }

    void TearDown() override {
        m_receiver.reset();
        if (m_module) FreeLibrary(m_module);
        SetEnvironmentVariableA(kqpipp::kConfigEnv, nullptr);
        if (!m_config.empty()) DeleteFileA(m_config.c_str());
        if (!HasFailure()) DeleteFileA(m_tracePath.c_str());
    }

    // A printer with a certificate ("self" or "ca"); its port, 0 on failure.
    uint16_t StartPrinter(const std::string& name, const char* tls) {
        std::string why;
        uint16_t port = m_farm.Start(name, {"--tls", tls, "-a", m_farm.UnixPath("attrs.conf")}, &why);
        EXPECT_NE(0, port) << why;
        EXPECT_EQ(95u, m_farm.Fingerprint(name).size()) << "no fingerprint for " << name;
        return port;
    }

    void UseConfig(const std::string& text) {
        if (!m_config.empty()) DeleteFileA(m_config.c_str());
        m_config = TempFile(text);
        SetEnvironmentVariableA(kqpipp::kConfigEnv, m_config.c_str());
    }

    // Requests take their time-outs from the settings read when the device
    // binds the provider, as it does at its start.
    void Rebind(const std::string& text) {
        UseConfig(text);
        ASSERT_EQ(0, m_entry(&m_info));
    }

    int32_t Connect(const std::string& printer, std::string* address = nullptr, uint16_t* extra = nullptr) {
        char buffer[256] = {};
        unsigned char channel[8] = {};
        int32_t r = m_info->GetConnectInfo(("DODevi:" + printer).c_str(), buffer, channel);
        if (address) *address = buffer;
        if (extra) *extra = static_cast<uint16_t>(channel[6] | channel[7] << 8);
        return r;
    }

    // The provider's lines so far, for a failure's message.
    std::string ProviderSaid() const { return TraceFile(m_tracePath).Excerpt("[KQPIPP]"); }

    std::optional<Got> Status(uint32_t id, const std::string& address, DWORD timeoutMs = 30000) {
        EXPECT_EQ(0, m_info->StatusRequest(id, address.c_str(), 0));
        return m_receiver->Next(timeoutMs);
    }

    PrinterFarm m_farm;
    std::string m_tracePath;
    std::string m_config;
    HMODULE m_module = nullptr;
    KQP_GetProviderInfo m_entry = nullptr;
    ProviderInfo* m_info = nullptr;
    std::unique_ptr<Receiver> m_receiver;
};

// First of all when the whole program runs in one process: Wine reads the
// root store once, at a process's first chain check.
TEST_F(TlsProvider, ARootInTheSystemStoreTrustsByNameNotByAddress) {
    const uint16_t port = StartPrinter("issued", "ca");
    ASSERT_NE(0, port);
    ScopedTrustedRoot root(m_farm.WindowsPath("ca.der"));
    ASSERT_TRUE(root.Ok());
    const std::string p = std::to_string(port);
    UseConfig("[ByName]\nuri=ipps://localhost:" + p + "/ipp/print\n[ByAddress]\nuri=ipps://127.0.0.1:" + p +
              "/ipp/print\n[ByAddressPinned]\nuri=ipps://127.0.0.1:" + p +
              "/ipp/print\ncertsha256=" + m_farm.Fingerprint("issued") + "\n");
    std::string address;
    ASSERT_EQ(1, Connect("ByName", &address)) << ProviderSaid();
    std::optional<Got> g = Status(6, address);
    ASSERT_TRUE(g);
    EXPECT_EQ(0u, g->bytes.find("state=idle;")) << g->result;
    // The certificate names localhost only.
    EXPECT_EQ(kqpipp::kNotTrusted, Connect("ByAddress")) << ProviderSaid();
    EXPECT_EQ(1, Connect("ByAddressPinned")) << ProviderSaid();
}

TEST_F(TlsProvider, PinnedPrintersAnswerOverIppsAndHttps) {
    const uint16_t port = StartPrinter("pinned", "self");
    ASSERT_NE(0, port);
    const std::string p = std::to_string(port);
    const std::string pin = m_farm.Fingerprint("pinned");
    UseConfig("[Pinned]\nuri=ipps://localhost:" + p + "/ipp/print\nformat=text/plain\ncertsha256=" + pin +
              "\n[Web]\nuri=https://127.0.0.1:" + p + "/ipp/print\ncertsha256=" + pin + "\n");

    std::string address;
    uint16_t extra = 0;
    ASSERT_EQ(1, Connect("Pinned", &address, &extra));
    EXPECT_EQ("ipps://localhost:" + p + "/ipp/print", address);
    EXPECT_EQ(port, extra);

    ASSERT_EQ(0, m_info->DeviceIDRequest(1, address.c_str()));
    std::optional<Got> g = m_receiver->Next(30000);
    ASSERT_TRUE(g);
    EXPECT_EQ(1u, g->requestId);
    EXPECT_EQ(kDeviceId, g->bytes);

    g = Status(2, address);
    ASSERT_TRUE(g);
    EXPECT_EQ(0u, g->bytes.find("state=idle;")) << g->bytes;

    // A document over several records each way.
    const std::string text(40000, 'v');
    ASSERT_EQ(0, m_info->Send(3, address.c_str(), 0, text.data(), static_cast<int32_t>(text.size())));
    g = m_receiver->Next(30000);
    ASSERT_TRUE(g);
    ASSERT_EQ(kqpipp::kJobTaken, g->result) << g->result;
    kqpipp::JobReply job;
    ASSERT_TRUE(kqpipp::DecodeJobReply(reinterpret_cast<const unsigned char*>(g->bytes.data()), g->bytes.size(), &job));
    EXPECT_GE(job.jobId, 1u);
    EXPECT_EQ(40000u, job.bytesSent);

    // https:// to the address: no server name in the hello, the pin still holds.
    ASSERT_EQ(1, Connect("Web", &address));
    g = Status(4, address);
    ASSERT_TRUE(g);
    EXPECT_EQ(0u, g->bytes.find("state="));
}

TEST_F(TlsProvider, APrinterThatAsksForTlsIsSwitchedToIt) {
    const uint16_t port = StartPrinter("asks", "self");
    ASSERT_NE(0, port);
    UpgradingPrinter printer(port);
    ASSERT_TRUE(printer.Ok());
    const std::string p = std::to_string(printer.Port());
    UseConfig("[Asks]\nuri=ipp://127.0.0.1:" + p + "/ipp/print\ncertsha256=" + m_farm.Fingerprint("asks") +
              "\n[AsksUnpinned]\nuri=ipp://localhost:" + p + "/ipp/print\n");
    std::string address;
    ASSERT_EQ(1, Connect("Asks", &address));
    std::optional<Got> g = Status(1, address);
    ASSERT_TRUE(g);
    EXPECT_EQ(0u, g->bytes.find("state=idle;")) << g->result;
    EXPECT_EQ(1u, printer.Refused());
    EXPECT_EQ(1u, printer.Switched());
    // Later requests go over the TLS connection kept, without asking again.
    ASSERT_EQ(0, m_info->DeviceIDRequest(2, address.c_str()));
    g = m_receiver->Next(30000);
    ASSERT_TRUE(g);
    EXPECT_EQ(kDeviceId, g->bytes);
    EXPECT_EQ(1u, printer.Refused());
    EXPECT_EQ(1u, printer.Switched());

    // The certificate is checked as for an ipps:// URL.
    ASSERT_EQ(1, Connect("AsksUnpinned", &address));
    g = Status(3, address);
    ASSERT_TRUE(g);
    EXPECT_EQ(kqpipp::kNotTrusted, g->result);
    EXPECT_EQ(2u, printer.Switched());
}

TEST_F(TlsProvider, CertificatesNotPinnedOrPinnedWronglyAreRefused) {
    const uint16_t port = StartPrinter("self", "self");
    ASSERT_NE(0, port);
    const std::string p = std::to_string(port);
    const std::string tls = "ipps://localhost:" + p + "/ipp/print";
    UseConfig("[NoPin]\nuri=" + tls + "\n[WrongPin]\nuri=" + tls + "\ncertsha256=" + WrongPin() +
              "\n[Plain]\nuri=ipp://localhost:" + p + "/ipp/print\n");
    // The same printer answers without TLS, so it is the certificate that is refused.
    EXPECT_EQ(1, Connect("Plain"));
    EXPECT_EQ(kqpipp::kNotTrusted, Connect("NoPin"));
    EXPECT_EQ(kqpipp::kNotTrusted, Connect("WrongPin"));
    // A request to the address, as the device sends once it has one, is refused too.
    std::optional<Got> g = Status(5, tls);
    ASSERT_TRUE(g);
    EXPECT_EQ(5u, g->requestId);
    EXPECT_EQ(kqpipp::kNotTrusted, g->result);
}

TEST_F(TlsProvider, BrokenHandshakesEndInAnErrorWithinTheConnectTimeout) {
    // Waits for bytes may last a minute; the handshake has the connect time-out.
    Rebind("connecttimeout=1000\niotimeout=60000\nrequesttimeout=120000\n");
    std::string junk(16384, '\0');
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 131 + 7);
    const std::string serverHelloStart = TlsRecord(22, std::string("\x02\x00\x00\x46\x03\x03", 6) + junk.substr(0, 64));
    HostileScript silent;
    HostileScript http{"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", 0, 0, false, true};
    HostileScript garbage{junk.substr(0, 300), 0, 0, false, false};
    HostileScript huge{std::string("\x16\x03\x03\xFF\xFF", 5) + junk.substr(0, 100), 0, 0, false, false};
    HostileScript drip{serverHelloStart, 1, 300, false, false};
    HostileScript endless{TlsRecord(22, junk), 0, 0, true, false};
    HostileScript cut{serverHelloStart.substr(0, 40), 0, 0, false, true};
    HostileScript alert{TlsRecord(21, std::string("\x02\x28", 2)), 0, 0, false, false};
    const struct {
        const char* what;
        HostileScript script;
    } cases[] = {
        {"no answer", silent},          {"plain HTTP", http},   {"garbage", garbage},
        {"record of 64 KiB", huge},     {"slow drip", drip},    {"endless junk records", endless},
        {"cut in a record", cut},       {"handshake_failure alert", alert},
    };
    uint32_t id = 100;
    for (const auto& c : cases) {
        HostilePeer peer(c.script);
        ASSERT_TRUE(peer.Ok());
        const ULONGLONG start = GetTickCount64();
        std::optional<Got> g = Status(++id, peer.Uri(), 20000);
        ASSERT_TRUE(g) << c.what << ": no reply";
        EXPECT_EQ(id, g->requestId) << c.what;
        EXPECT_EQ(kqpipp::kNotReachable, g->result) << c.what;
        EXPECT_LT(GetTickCount64() - start, 10000u) << c.what;
        if (!c.script.close) {
            EXPECT_TRUE(peer.WaitClosedByPeer(1, 5000)) << c.what << ": connection left open";
        }
    }

    // Finding the address (on the device's main thread) is bounded alike.
    HostilePeer peer(silent);
    UseConfig("connecttimeout=1000\niotimeout=60000\nrequesttimeout=120000\n[Silent]\nuri=" + peer.Uri() + "\n");
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(kqpipp::kNotReachable, Connect("Silent"));
    EXPECT_LT(GetTickCount64() - start, 10000u);
}

TEST_F(TlsProvider, CancelAbandonsHandshakesInFlight) {
    Rebind("iotimeout=60000\nrequesttimeout=60000\nconnecttimeout=60000\n");
    HostilePeer peer(HostileScript{});
    ASSERT_TRUE(peer.Ok());
    ASSERT_EQ(0, m_info->StatusRequest(31, peer.Uri().c_str(), 0));
    ASSERT_EQ(0, m_info->DeviceIDRequest(32, peer.Uri().c_str()));
    ASSERT_TRUE(peer.WaitAccepted(2, 10000));
    Sleep(200);  // both hellos are out, the handshakes wait for the printer

    const ULONGLONG start = GetTickCount64();
    m_info->ReceiveCancel();
    std::optional<Got> g = m_receiver->Next(2000);
    ASSERT_TRUE(g);
    EXPECT_EQ(-6, g->result);
    EXPECT_LT(GetTickCount64() - start, 1000u);
    EXPECT_TRUE(m_receiver->Ended(2000));
    EXPECT_TRUE(peer.WaitClosedByPeer(2, 2000)) << "abandoned handshakes kept their connections";
    m_receiver = std::make_unique<Receiver>(m_info);
    EXPECT_FALSE(m_receiver->Next(500)) << "an abandoned request answered";
}

TEST_F(TlsProvider, SpoiledRecordsAfterTheHandshakeAreAPortError) {
    const uint16_t port = StartPrinter("relayed", "self");
    ASSERT_NE(0, port);
    const struct {
        const char* what;
        Spoil spoil;
        int32_t result;
    } cases[] = {
        {"untouched", Spoil::Nothing, 0},
        {"a byte flipped", Spoil::FlipByte, kqpipp::kPortError},
        {"a header of 64 KiB", Spoil::HugeHeader, kqpipp::kPortError},
        {"cut without close_notify", Spoil::Cut, kqpipp::kPortError},
    };
    uint32_t id = 200;
    for (const auto& c : cases) {
        SpoilingRelay relay(port, c.spoil);
        ASSERT_TRUE(relay.Ok());
        const std::string uri = "ipps://127.0.0.1:" + std::to_string(relay.Port()) + "/ipp/print";
        Rebind("iotimeout=60000\nrequesttimeout=60000\n[Relayed]\nuri=" + uri + "\ncertsha256=" +
               m_farm.Fingerprint("relayed") + "\n");
        ASSERT_EQ(1, Connect("Relayed")) << c.what;
        const ULONGLONG start = GetTickCount64();
        std::optional<Got> g = Status(++id, uri);
        ASSERT_TRUE(g) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(0u, g->bytes.find("state=")) << c.what << ": " << g->result;
        } else {
            EXPECT_EQ(c.result, g->result) << c.what;
            EXPECT_EQ(1u, relay.Spoiled()) << c.what;
        }
        EXPECT_LT(GetTickCount64() - start, 10000u) << c.what;
    }
}

}  // namespace
