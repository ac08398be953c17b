// KQPIPP.dll loaded in this process, against scripted printers on loopback:
// what it sends (as whom), what it replies and traces, hostile printers,
// completion order, cancel, its bound on outstanding requests and its unload.
#include "FakePrinter.h"
#include "IppBytes.h"
#include "IppWire.h"
#include "KQPIPP.h"
#include "KQProvider.h"
#include "ProviderReceiver.h"
#include "TraceFile.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kqtest;
using namespace kqipp;

namespace {

// One trace file for the program: the trace library reads its settings once,
// at the first line any test makes it write.
const std::string& TracePath() {
    static const std::string path = [] {
        std::string p = TraceFile::NewPath("ippdll");
        SetEnvironmentVariableA("EKQ_TRACE_FILE", p.c_str());
        return p;
    }();
    return path;
}

std::string Utf8(const wchar_t* text) {
    char out[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
    return out;
}

std::string StatusBody(int32_t state, const std::string& reasons) {
    return IppBytes(0, 0)
        .Group(kGroupOperation)
        .Attr(kTagCharset, "attributes-charset", "utf-8")
        .Attr(kTagLanguage, "attributes-natural-language", "en")
        .Group(kGroupPrinter)
        .Int(kTagEnum, "printer-state", state)
        .Attr(kTagKeyword, "printer-state-reasons", reasons)
        .End();
}

std::string DeviceIdBody(const std::string& id) {
    return IppBytes(0, 0).Group(kGroupPrinter).Attr(kTagText, "printer-device-id", id).End();
}

std::string JobBody(int32_t jobId, int32_t jobState) {
    return IppBytes(0, 0)
        .Group(kGroupOperation)
        .Attr(kTagCharset, "attributes-charset", "utf-8")
        .Group(kGroupJob)
        .Int(kTagInteger, "job-id", jobId)
        .Int(kTagEnum, "job-state", jobState)
        .End();
}

class IppDll : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_printer.Ok());
        TracePath();
        UseConfig("iotimeout=1000\nrequesttimeout=2000\n[Fake]\nuri=" + m_printer.Uri() + "\nformat=text/plain\n");
        m_module = LoadLibraryA("KQPIPP.dll");
        ASSERT_TRUE(m_module);
        auto entry = reinterpret_cast<KQP_GetProviderInfo>(
            reinterpret_cast<void*>(GetProcAddress(m_module, KQP_ENTRY_NAME)));
        ASSERT_TRUE(entry);
        ASSERT_EQ(0, entry(&m_info));
        ASSERT_TRUE(m_info);
        m_receiver.reset(new Receiver(m_info));
    }

    void TearDown() override {
        m_receiver.reset();
        if (m_module) FreeLibrary(m_module);
        SetEnvironmentVariableA(kqpipp::kConfigEnv, nullptr);
    }

    void UseConfig(const std::string& text) {
        m_config = WriteTempFile("config", text);
        SetEnvironmentVariableA(kqpipp::kConfigEnv, m_config.c_str());
    }

    int32_t Connect(const std::string& name, std::string* address = nullptr, uint32_t channel[2] = nullptr) {
        char buffer[Provider_kAddressSize] = {};
        unsigned char channels[8] = {};
        int32_t r = m_info->GetConnectInfo(name.c_str(), buffer, channels);
        if (address) *address = buffer;
        if (channel) {
            std::memcpy(&channel[0], channels, 4);
            channel[1] = static_cast<uint32_t>(channels[4] | channels[5] << 8) |
                         static_cast<uint32_t>(channels[6] | channels[7] << 8) << 16;
        }
        return r;
    }

    // Status request to the fake printer and its reply.
    std::optional<Got> StatusOf(uint32_t id, DWORD timeoutMs = 10000) {
        EXPECT_EQ(0, m_info->StatusRequest(id, m_printer.Uri().c_str(), 0));
        return m_receiver->Next(timeoutMs);
    }

    static constexpr size_t Provider_kAddressSize = 256;
    FakePrinter m_printer;
    std::string m_config;
    HMODULE m_module = nullptr;
    ProviderInfo* m_info = nullptr;
    std::unique_ptr<Receiver> m_receiver;
};

TEST_F(IppDll, AnswersDeviceIdStatusAndSendFromThePrinter) {
    EXPECT_EQ(256, m_info->addressSize);
    EXPECT_EQ(1, m_info->channelCapacity);
    m_printer.Script({IppAnswer(DeviceIdBody("MFG:Vellumoro;MDL:Ember 3;CMD:VMTL;"), "printer-device-id"),
                      IppAnswer(JobBody(31, 5), "job-name"), IppAnswer(StatusBody(4, "media-jam-error"))});

    std::string address;
    uint32_t channel[2] = {};
    ASSERT_EQ(1, Connect("DODevi:fake", &address, channel));
    EXPECT_EQ(m_printer.Uri(), address);
    EXPECT_EQ(1u, channel[0]);
    EXPECT_EQ(0x0101u | static_cast<uint32_t>(m_printer.Port()) << 16, channel[1]);

    ASSERT_EQ(0, m_info->DeviceIDRequest(11, address.c_str()));
    std::optional<Got> g = m_receiver->Next();
    ASSERT_TRUE(g);
    EXPECT_EQ(11u, g->requestId);
    EXPECT_EQ(-5, g->first);
    EXPECT_EQ(35u, g->firstSize);
    EXPECT_EQ(35, g->result);
    EXPECT_EQ("MFG:Vellumoro;MDL:Ember 3;CMD:VMTL;", g->bytes);

    g = StatusOf(12);
    ASSERT_TRUE(g);
    EXPECT_EQ(12u, g->requestId);
    EXPECT_EQ("state=processing;reasons=media-jam-error;severity=error;", g->bytes);
    EXPECT_EQ(static_cast<int32_t>(g->bytes.size()), g->result);

    ASSERT_EQ(0, m_info->Send(13, address.c_str(), 0, "Hello", 5));
    g = m_receiver->Next();
    ASSERT_TRUE(g);
    EXPECT_EQ(13u, g->requestId);
    EXPECT_EQ(16, g->result);
    kqpipp::JobReply job;
    ASSERT_TRUE(kqpipp::DecodeJobReply(reinterpret_cast<const unsigned char*>(g->bytes.data()), g->bytes.size(), &job));
    EXPECT_EQ(31u, job.jobId);
    EXPECT_EQ(5u, job.jobState);
    EXPECT_EQ(0u, job.ippStatus);
    EXPECT_EQ(5u, job.bytesSent);

    // What the printer saw: HTTP as ippeveprinter insists on, and the document after the attributes.
    std::vector<std::string> requests = m_printer.Requests();
    ASSERT_EQ(3u, requests.size());
    const std::string port = std::to_string(m_printer.Port());
    for (const std::string& r : requests) {
        EXPECT_EQ(0u, r.find("POST /ipp/print HTTP/1.1\r\n")) << r;
        EXPECT_NE(std::string::npos, r.find("\r\nHost: 127.0.0.1:" + port + "\r\n")) << r;
        EXPECT_NE(std::string::npos, r.find("\r\nContent-Type: application/ipp\r\n")) << r;
        EXPECT_NE(std::string::npos, r.find("ipp://127.0.0.1:" + port + "/ipp/print")) << r;
    }
    const std::string& print = requests[2];
    EXPECT_EQ(std::string("\x01\x01\x00\x02", 4), print.substr(print.find("\r\n\r\n") + 4, 4));
    EXPECT_NE(std::string::npos, print.find("text/plain"));
    EXPECT_EQ(std::string("\x03Hello"), print.substr(print.size() - 6));

    // Each request names the account it runs as and the user's language.
    wchar_t user[257] = {};
    DWORD userSize = 257;
    ASSERT_TRUE(GetUserNameW(user, &userSize));
    wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
    ASSERT_GT(GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH), 0);
    std::string language = Utf8(locale);
    for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& r : requests) {
        const std::string body = r.substr(r.find("\r\n\r\n") + 4);
        Response parsed;
        ASSERT_EQ(ParseResult::Ok,
                  ParseResponse(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &parsed));
        const Attribute* name = parsed.Find("requesting-user-name", kGroupOperation);
        ASSERT_TRUE(name);
        EXPECT_EQ(Utf8(user), name->values[0].bytes);
        const Attribute* natural = parsed.Find("attributes-natural-language", kGroupOperation);
        ASSERT_TRUE(natural);
        EXPECT_EQ(language.empty() ? "en" : language, natural->values[0].bytes);
    }
}

TEST_F(IppDll, HostilePrintersGetAnErrorNeverAHang) {
    const std::string ok = StatusBody(3, "none");
    auto answer = [](const std::string& bytes) {
        FakeAnswer a;
        a.bytes = bytes;
        return a;
    };
    FakeAnswer drip = IppAnswer(ok);
    drip.piece = 1;
    drip.pieceDelayMs = 200;  // whole answer in ~20 s, far past the 2 s request time-out
    FakeAnswer endless = answer("HTTP/1.1 200 OK\r\n\r\n");
    endless.endless = true;
    FakeAnswer silent;
    silent.silent = true;
    FakeAnswer otherId = IppAnswer(ok);
    otherId.echoId = false;
    const std::string attrPastEnd = IppBytes(0, 0).Group(kGroupPrinter).Raw(std::string("\x21\x00\x01" "a\x7f\xff", 6)).End();

    const std::string refused = IppBytes(0x0404, 0)
                                    .Group(kGroupOperation)
                                    .Attr(kTagText, "status-message", "Tray 2 is\r\nmissing")
                                    .End();

    // cause: what the trace says after "Get-Printer-Attributes URL: ".
    const struct {
        const char* what;
        FakeAnswer answer;
        int32_t result;
        const char* cause;
    } cases[] = {
        {"IPP cut short", IppAnswer(ok.substr(0, ok.size() - 3)), kqpipp::kPortError, "HTTP 200, IPP: truncated"},
        {"attribute length past the end", IppAnswer(attrPastEnd), kqpipp::kPortError, "HTTP 200, IPP: truncated"},
        {"HTTP body cut short", answer("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + ok), kqpipp::kPortError,
         "HTTP: truncated"},
        {"huge declared body", answer("HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n"), kqpipp::kPortError,
         "HTTP: body too large"},
        {"endless body", endless, kqpipp::kPortError, ""},
        {"slow drip", drip, kqpipp::kPortError, "timed out"},
        {"no answer", silent, kqpipp::kPortError, "timed out"},
        {"not HTTP", answer("\x16\x03\x01 garbage\r\n\r\n"), kqpipp::kPortError, "HTTP: bad status line"},
        {"answer to another request", otherId, kqpipp::kPortError,
         "HTTP 200, IPP 0x0000 successful-ok, answer to another request"},
        {"HTTP 404", answer(HttpAnswer(ok, "404 Not Found")), kqpipp::kIppError, "HTTP 404"},
        {"HTTP 503", answer(HttpAnswer(ok, "503 Service Unavailable")), kqpipp::kBusy, "HTTP 503"},
        {"IPP busy", IppAnswer(IppBytes(0x0507, 0).End()), kqpipp::kBusy, "HTTP 200, IPP 0x0507 server-error-busy"},
        {"IPP client error", IppAnswer(refused), kqpipp::kIppError,
         "HTTP 200, IPP 0x0404 client-error-not-possible, \"Tray 2 is%0D%0Amissing\""},
    };
    uint32_t id = 100;
    for (const auto& c : cases) {
        m_printer.Script({c.answer});
        const ULONGLONG start = GetTickCount64();
        std::optional<Got> g = StatusOf(++id);
        ASSERT_TRUE(g) << c.what << ": no reply";
        EXPECT_EQ(id, g->requestId) << c.what;
        EXPECT_EQ(c.result, g->result) << c.what;
        EXPECT_TRUE(g->bytes.empty()) << c.what;
        EXPECT_LT(GetTickCount64() - start, 6000u) << c.what;
        // Each failure leaves its cause in the trace file, on one line.
        const std::string line = "[KQPIPP] request " + std::to_string(id) + " failed: Get-Printer-Attributes " +
                                 m_printer.Uri() + ": " + c.cause;
        EXPECT_EQ(1u, TraceFile(TracePath()).Count(line)) << c.what << ": no line \"" << line << "\" in the trace";
    }
}

TEST_F(IppDll, UnknownUnreachableAndInvalidPrinters) {
    const uint16_t closed = ClosedPort();
    ASSERT_NE(0, closed);
    const std::string down = "ipp://127.0.0.1:" + std::to_string(closed) + "/ipp/print";
    UseConfig("connecttimeout=1000\n[Down]\nuri=" + down +
              "\n[Tls]\nuri=ipps://127.0.0.1/ipp/print\n[Secret]\nuri=ipp://user:pw@127.0.0.1/\n[NoUrl]\nformat=text/plain\n");
    EXPECT_EQ(kqpipp::kUnknownPrinter, Connect("DODevi:Nobody"));
    EXPECT_EQ(kqpipp::kUnknownPrinter, Connect("DODevi:NoUrl"));
    EXPECT_EQ(kqpipp::kUnknownPrinter, Connect("DODevi:Secret"));
    EXPECT_EQ(kqpipp::kNotReachable, Connect("DODevi:Tls"));
    EXPECT_EQ(kqpipp::kUnknownPrinter, Connect("DODevi:"));
    EXPECT_EQ(kqpipp::kUnknownPrinter, Connect("DODevi:" + std::string(300, 'x')));
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(kqpipp::kNotReachable, Connect("DODevi:Down"));
    EXPECT_LT(GetTickCount64() - start, 3000u);
    char address[256];
    unsigned char channels[8];
    EXPECT_EQ(kqpipp::kBadArguments, m_info->GetConnectInfo(nullptr, address, channels));

    EXPECT_EQ(kqpipp::kUnknownPrinter, m_info->StatusRequest(1, "LPT1", 0));
    EXPECT_EQ(kqpipp::kBadArguments, m_info->StatusRequest(3, nullptr, 0));
    EXPECT_EQ(kqpipp::kBadArguments, m_info->Send(4, down.c_str(), 0, "x", -1));
    EXPECT_EQ(kqpipp::kBadArguments, m_info->Send(5, down.c_str(), 0, nullptr, 3));
    uint32_t id = 0, size = 4;
    EXPECT_EQ(kqpipp::kBadArguments, m_info->KQPReceive(&id, nullptr, &size));

    // A printer that goes away after its address was found: the reply says so.
    ASSERT_EQ(0, m_info->StatusRequest(6, down.c_str(), 0));
    std::optional<Got> g = m_receiver->Next();
    ASSERT_TRUE(g);
    EXPECT_EQ(6u, g->requestId);
    EXPECT_EQ(kqpipp::kNotReachable, g->result);
}

TEST_F(IppDll, RepliesComeInTheOrderTheyComplete) {
    FakeAnswer slow = IppAnswer(DeviceIdBody("MFG:Vellumoro;MDL:Slow;"), "printer-device-id");
    slow.delayMs = 800;
    m_printer.Script({slow, IppAnswer(StatusBody(3, "none"))});
    ASSERT_EQ(0, m_info->DeviceIDRequest(21, m_printer.Uri().c_str()));
    ASSERT_EQ(0, m_info->StatusRequest(22, m_printer.Uri().c_str(), 0));
    std::optional<Got> first = m_receiver->Next();
    std::optional<Got> second = m_receiver->Next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(22u, first->requestId);
    EXPECT_EQ(21u, second->requestId);
    EXPECT_EQ("MFG:Vellumoro;MDL:Slow;", second->bytes);
}

TEST_F(IppDll, CancelEndsTheReceiveAndAbandonsWorkInFlight) {
    FakeAnswer silent;
    silent.silent = true;
    UseConfig("iotimeout=60000\nrequesttimeout=60000\n");
    m_printer.Script({silent});
    ASSERT_EQ(0, m_info->StatusRequest(31, m_printer.Uri().c_str(), 0));
    ASSERT_EQ(0, m_info->DeviceIDRequest(32, m_printer.Uri().c_str()));
    // Both reach the printer before the cancel.
    for (int i = 0; i < 200 && m_printer.Requests().size() < 2; ++i) Sleep(10);
    ASSERT_EQ(2u, m_printer.Requests().size());

    const ULONGLONG start = GetTickCount64();
    m_info->ReceiveCancel();
    EXPECT_LT(GetTickCount64() - start, 500u) << "cancel waited for the work in flight";
    std::optional<Got> g = m_receiver->Next(2000);
    ASSERT_TRUE(g);
    EXPECT_EQ(-6, g->result);
    EXPECT_EQ(0u, g->requestId);
    EXPECT_TRUE(m_receiver->Ended(2000));
    // The provider drops the connections of abandoned work at once.
    EXPECT_TRUE(m_printer.WaitClosedByPeer(2, 2000));

    // Later work is served; the abandoned requests never answer.
    m_receiver.reset(new Receiver(m_info));
    m_printer.Script({IppAnswer(StatusBody(3, "none"))});
    g = StatusOf(33);
    ASSERT_TRUE(g);
    EXPECT_EQ(33u, g->requestId);
    EXPECT_FALSE(m_receiver->Next(500));

    // A cancel with no receive waiting ends the next one.
    m_receiver.reset();
    m_info->ReceiveCancel();
    uint32_t id = 9, size = 0;
    char none[1];
    EXPECT_EQ(-6, m_info->KQPReceive(&id, none, &size));
    EXPECT_EQ(0u, id);
}

TEST_F(IppDll, OutstandingRequestsAreBounded) {
    FakeAnswer silent;
    silent.silent = true;
    UseConfig("iotimeout=60000\nrequesttimeout=60000\n");
    m_printer.Script({silent});
    for (uint32_t i = 0; i < kqpipp::kMaxOutstanding; ++i)
        ASSERT_EQ(0, m_info->StatusRequest(100 + i, m_printer.Uri().c_str(), 0)) << i;
    EXPECT_EQ(kqpipp::kTooManyRequests, m_info->StatusRequest(999, m_printer.Uri().c_str(), 0));

    // Cancelled work no longer counts.
    m_receiver.reset();
    int32_t r = -1;
    for (int i = 0; i < 100 && (r = m_info->StatusRequest(1000, m_printer.Uri().c_str(), 0)) != 0; ++i) Sleep(50);
    EXPECT_EQ(0, r);
}

size_t ThreadsOfThisProcess() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 t = {};
    t.dwSize = sizeof t;
    size_t n = 0;
    for (BOOL ok = Thread32First(snap, &t); ok; ok = Thread32Next(snap, &t))
        if (t.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}

TEST_F(IppDll, UnloadWaitsForNoWorkerAndLeavesNoneBehind) {
    const size_t before = ThreadsOfThisProcess();
    FakeAnswer silent;
    silent.silent = true;
    UseConfig("iotimeout=60000\nrequesttimeout=60000\n");
    m_printer.Script({silent, IppAnswer(StatusBody(3, "none"))});
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(0, m_info->StatusRequest(40 + i, m_printer.Uri().c_str(), 0));
    for (int i = 0; i < 200 && m_printer.Requests().size() < 4; ++i) Sleep(10);

    m_receiver.reset();  // cancels, as the device's shutdown does
    FreeLibrary(m_module);
    m_module = nullptr;
    // The library goes once its last worker has left it, a few seconds later.
    bool unloaded = false;
    for (int i = 0; i < 100 && !unloaded; ++i) {
        unloaded = GetModuleHandleA("KQPIPP.dll") == nullptr;
        if (!unloaded) Sleep(100);
    }
    EXPECT_TRUE(unloaded);
    EXPECT_LE(ThreadsOfThisProcess(), before + 1);  // the fake printer's own threads may linger
}

}  // namespace
