// KQPIPP.dll loaded in this process, against scripted printers on loopback:
// what it sends (as whom), what it replies and traces, hostile printers,
// completion order, cancel, its bound on outstanding requests and its unload;
// a slow printer beside a healthy one, status requests that share an answer,
// connections kept and found broken, redirects, and jobs followed or refused.
#include "FakePrinter.h"
#include "IppBytes.h"
#include "IppWire.h"
#include "KQPIPP.h"
#include "KQProvider.h"
#include "ProviderReceiver.h"
#include "TraceFile.h"
#include "eKQUtil.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace kqtest;
using namespace kqipp;

namespace {

// One trace file for the program: the trace library reads its settings once,
// at the first line any test makes it write. The mask is set here too, so the
// registry's, which other tests change, is never read.
const std::string& TracePath() {
    // SetUp calls this before it loads the library, so both variables are in place when the
    // provider writes its first line. Later calls return the same path, and the tests of one run
    // share the file.
    static const std::string path = [] {
        std::string p = TraceFile::NewPath("ippdll");
        SetEnvironmentVariableA(KQ_TRACE_ENV_FILE, p.c_str());
        SetEnvironmentVariableA(KQ_TRACE_ENV_MASK, "ffffffff");
        return p;
    }();
    return path;
}

std::string Utf8(const wchar_t* text) {
    // A user name has at most 256 UTF-16 units, which take up to 768 bytes in UTF-8, so 1024
    // leaves room for it and the terminator.
    char out[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out, nullptr, nullptr);
    return out;
}

// In IPP a printer-state of 3 is idle, 4 processing and 5 stopped. The provider turns state and
// reasons into its "state=...;reasons=...;severity=...;" text, which the tests compare.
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

// The operation group is left out, so the tests that use this body also show that the provider
// gets the device id from an answer without one.
std::string DeviceIdBody(const std::string& id) {
    return IppBytes(0, 0).Group(kGroupPrinter).Attr(kTagText, "printer-device-id", id).End();
}

// This answers a Print-Job. The IPP job states used here are 3 pending, 5 processing and 9
// completed.
std::string JobBody(int32_t jobId, int32_t jobState) {
    return IppBytes(0, 0)
        .Group(kGroupOperation)
        .Attr(kTagCharset, "attributes-charset", "utf-8")
        .Group(kGroupJob)
        .Int(kTagInteger, "job-id", jobId)
        .Int(kTagEnum, "job-state", jobState)
        .End();
}

// Short time-outs; a send's notification comes at once, its job not followed.
const char kSettings[] = "iotimeout=1000\nrequesttimeout=2000\njobfollow=0\n";

// What a printer says about taking jobs.
std::string FactsBody(const std::string& formats, bool accepting, const std::string& message = std::string()) {
    IppBytes b(0, 0);
    b.Group(kGroupOperation).Attr(kTagCharset, "attributes-charset", "utf-8").Group(kGroupPrinter);
    size_t at = 0;
    // Splits at the commas. "application/pdf,application/octet-stream" has its comma at 15, so the
    // second round starts at 16, finds no other comma and ends at 40; at becomes 41 and the loop
    // stops. The <= lets an empty list still write one empty value.
    for (bool first = true; at <= formats.size(); first = false) {
        size_t comma = formats.find(',', at);
        if (comma == std::string::npos) comma = formats.size();
        const std::string f = formats.substr(at, comma - at);
        // IPP encodes a set as one named value followed by values without a name, so the
        // attribute's name goes with the first format alone.
        if (first)
            b.Attr(kTagMimeType, "document-format-supported", f);
        else
            b.Value(kTagMimeType, f);
        at = comma + 1;
    }
    // An IPP boolean is one byte, 1 or 0. The string is built with its length, since a literal
    // holding just a zero byte would convert to an empty string.
    b.Attr(kTagBoolean, "printer-is-accepting-jobs", std::string(1, accepting ? '\1' : '\0'));
    if (!message.empty()) b.Attr(kTagText, "printer-state-message", message);
    return b.End();
}

// A Get-Job-Attributes answer; impressions below 0 are left out.
std::string JobStateBody(int32_t state, const std::string& reason, int32_t impressions = -1) {
    IppBytes b(0, 0);
    b.Group(kGroupOperation)
        .Attr(kTagCharset, "attributes-charset", "utf-8")
        .Group(kGroupJob)
        .Int(kTagEnum, "job-state", state)
        .Attr(kTagKeyword, "job-state-reasons", reason);
    // A count of 0 is still sent: it is a real answer, unlike an attribute that is absent.
    if (impressions >= 0) b.Int(kTagInteger, "job-impressions-completed", impressions);
    return b.End();
}

// A reply that does not decode marks the test failed but does not stop it; the caller then
// compares whatever job holds.
kqpipp::JobReply JobOf(const Got& g) {
    kqpipp::JobReply job;
    EXPECT_TRUE(kqpipp::DecodeJobReply(reinterpret_cast<const unsigned char*>(g.bytes.data()), g.bytes.size(), &job));
    return job;
}

// Gives each test its own scripted printer, a settings file that names it, the provider library
// and a Receiver that collects the replies. A test scripts the printer's answers, calls the
// provider through m_info, takes replies from m_receiver and then looks at the requests the
// printer recorded.
class ProviderDll : public ::testing::Test {
protected:
    // The order matters: the trace and settings variables are set before the library is loaded,
    // the entry function fills m_info, and the Receiver, which needs that table, comes last. A
    // failed assertion returns early, so TearDown has to cope with members still unset.
    void SetUp() override {
        ASSERT_TRUE(m_printer.Ok());
        TracePath();
        // The general settings stand before the first section. The section name is what
        // GetConnectInfo is asked for after "DODevi:", and its uri is the address that comes back.
        UseConfig(kSettings + std::string("[Fake]\nuri=") + m_printer.Uri() + "\nformat=text/plain\n");
        m_module = LoadLibraryA("KQPIPP.dll");
        ASSERT_TRUE(m_module);
        m_entry = reinterpret_cast<KQP_GetProviderInfo>(
            reinterpret_cast<void*>(GetProcAddress(m_module, KQP_ENTRY_NAME)));
        ASSERT_TRUE(m_entry);
        ASSERT_EQ(0, m_entry(&m_info));
        ASSERT_TRUE(m_info);
        m_receiver = std::make_unique<Receiver>(m_info);
    }

    // The receiver goes first because it calls into the library through m_info; freeing the
    // library before that would leave it running code that may be gone. m_module is null when
    // loading failed or the test has freed the library itself. Setting the variable to null
    // removes it for the tests that follow.
    void TearDown() override {
        m_receiver.reset();
        if (m_module) FreeLibrary(m_module);
        SetEnvironmentVariableA(kqpipp::kConfigEnv, nullptr);
    }

    // Writes the settings and points the provider at them, without calling its entry function.
    // GetConnectInfo sees the new sections even so, as UnknownUnreachableAndInvalidPrinters shows;
    // settings that requests use need Rebind.
    void UseConfig(const std::string& text) {
        m_config = WriteTempFile("config", text);
        SetEnvironmentVariableA(kqpipp::kConfigEnv, m_config.c_str());
    }

    // Requests take their settings from the file read when the device binds
    // the provider, as it does at its start.
    void Rebind(const std::string& text) {
        UseConfig(text);
        // The library stays loaded and the existing Receiver goes on collecting replies after
        // this. A failure here ends Rebind but not the test that called it.
        ASSERT_EQ(0, m_entry(&m_info));
    }

    // The requests the printer read that contain text.
    size_t RequestsWith(const std::string& text) {
        size_t n = 0;
        // The comparison adds 0 or 1, so a request that contains the text twice counts once. The
        // printer's list grows through the whole test, so counts include earlier steps.
        for (const std::string& r : m_printer.Requests()) n += r.find(text) != std::string::npos;
        return n;
    }

    // Asks for a printer by its full name and returns the provider's result unchanged: 1 when
    // found, an error code otherwise. Both buffers start zeroed, so an address the provider leaves
    // alone reads as empty.
    int32_t Connect(const std::string& name, std::string* address = nullptr, uint32_t channel[2] = nullptr) {
        char buffer[Provider_kAddressSize] = {};
        unsigned char channels[8] = {};
        int32_t r = m_info->GetConnectInfo(name.c_str(), buffer, channels);
        if (address) *address = buffer;
        if (channel) {
            std::memcpy(&channel[0], channels, 4);
            // Puts the last four bytes together with the lowest first. For port 631, which is
            // 0x0277, the bytes 01 01 77 02 give 0x0101 in the low half and 0x0277 in the high
            // half: 0x02770101. The cast comes before the shift by 16, since a port from 32768 up
            // would overflow a signed int.
            channel[1] = static_cast<uint32_t>(channels[4] | channels[5] << 8) |
                         static_cast<uint32_t>(channels[6] | channels[7] << 8) << 16;
        }
        return r;
    }

    // Status request to the fake printer and its reply.
    std::optional<Got> StatusOf(uint32_t id, DWORD timeoutMs = 10000) {
        // An EXPECT, because gtest's fatal assertions cannot be used in a function that returns a
        // value. The reply taken is simply the next one, so a test with other requests open must
        // compare the id itself.
        EXPECT_EQ(0, m_info->StatusRequest(id, m_printer.Uri().c_str(), 0));
        return m_receiver->Next(timeoutMs);
    }

    // GetConnectInfo gets no buffer size, so this has to match the addressSize that the provider
    // announces; the first test checks that it is 256.
    static constexpr size_t Provider_kAddressSize = 256;
    FakePrinter m_printer;
    std::string m_config;
    HMODULE m_module = nullptr;
    KQP_GetProviderInfo m_entry = nullptr;
    // Handed out by the library and not freed here. The functions it points to go with the
    // library, so nothing may call through it after the unload.
    ProviderInfo* m_info = nullptr;
    std::unique_ptr<Receiver> m_receiver;
};

// Takes one request of each kind through the provider, then checks the bytes the printer read. No
// scripted answer lists document formats, so the Print-Job keeps the text/plain of the mapping.
TEST_F(ProviderDll, AnswersDeviceIdStatusAndSendFromThePrinter) {
    EXPECT_EQ(256, m_info->addressSize);
    EXPECT_EQ(1, m_info->channelCapacity);
    m_printer.Script({IppAnswer(DeviceIdBody("MFG:Vellumoro;MDL:Ember 3;CMD:VMTL;"), "printer-device-id"),
                      IppAnswer(JobBody(31, 5), "job-name"), IppAnswer(StatusBody(4, "media-jam-error"))});

    std::string address;
    uint32_t channel[2] = {};
    // The settings say [Fake] and the name asked for is "fake": printer names are matched without
    // regard to case.
    ASSERT_EQ(1, Connect("DODevi:fake", &address, channel));
    EXPECT_EQ(m_printer.Uri(), address);
    EXPECT_EQ(1u, channel[0]);
    // The port fills the upper half of the second word, as Connect puts it together.
    EXPECT_EQ(0x0101u | static_cast<uint32_t>(m_printer.Port()) << 16, channel[1]);

    ASSERT_EQ(0, m_info->DeviceIDRequest(11, address.c_str()));
    std::optional<Got> g = m_receiver->Next();
    ASSERT_TRUE(g);
    EXPECT_EQ(11u, g->requestId);
    EXPECT_EQ(-5, g->first);
    // The three fields take 14 + 12 + 9 = 35 bytes. The code -5 comes with that size, and the
    // final result is the byte count itself.
    EXPECT_EQ(35u, g->firstSize);
    EXPECT_EQ(35, g->result);
    EXPECT_EQ("MFG:Vellumoro;MDL:Ember 3;CMD:VMTL;", g->bytes);

    g = StatusOf(12);
    ASSERT_TRUE(g);
    EXPECT_EQ(12u, g->requestId);
    // State 4 reads as processing, and the severity comes from the ending of the reason: "-error"
    // gives error, as "-report" gives report in a later test.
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
    // Before its first Print-Job it is asked what it takes.
    std::vector<std::string> requests = m_printer.Requests();
    ASSERT_EQ(4u, requests.size());
    EXPECT_NE(std::string::npos, requests[2].find("document-format-supported"));
    const std::string port = std::to_string(m_printer.Port());
    for (const std::string& r : requests) {
        EXPECT_EQ(0u, r.find("POST /ipp/print HTTP/1.1\r\n")) << r;
        EXPECT_NE(std::string::npos, r.find("\r\nHost: 127.0.0.1:" + port + "\r\n")) << r;
        EXPECT_NE(std::string::npos, r.find("\r\nContent-Type: application/ipp\r\n")) << r;
        EXPECT_NE(std::string::npos, r.find("ipp://127.0.0.1:" + port + "/ipp/print")) << r;
    }
    const std::string& print = requests[3];
    // An IPP message opens with its version, here 1.1, and a two-byte operation, where 0x0002 is
    // Print-Job. The literal needs its length of 4, or it would end at the zero byte. Adding 4 to
    // the position skips the blank line that ends the HTTP headers.
    EXPECT_EQ(std::string("\x01\x01\x00\x02", 4), print.substr(print.find("\r\n\r\n") + 4, 4));
    EXPECT_NE(std::string::npos, print.find("text/plain"));
    // The byte 3 is IPP's end-of-attributes tag. The document must follow it directly, so the last
    // 1 + 5 bytes of the request are the tag and "Hello".
    EXPECT_EQ(std::string("\x03Hello"), print.substr(print.size() - 6));

    // Each request names the account it runs as and the user's language.
    wchar_t user[257] = {};
    DWORD userSize = 257;
    ASSERT_TRUE(GetUserNameW(user, &userSize));
    wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
    ASSERT_GT(GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH), 0);
    std::string language = Utf8(locale);
    // IPP writes language tags in lower case, so en-US is expected as en-us. The cast to unsigned
    // char is needed because tolower is undefined for negative values.
    for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& r : requests) {
        const std::string body = r.substr(r.find("\r\n\r\n") + 4);
        Response parsed;
        // IPP requests and responses share one layout, with the operation standing where a
        // response has its status, so the response parser can read what the provider sent.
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

// Runs one status request against each kind of bad answer. Whatever the printer does, the reply
// must carry the request's id, the expected code and no bytes, and arrive within 6 s, three times
// the request time-out of 2 s.
TEST_F(ProviderDll, HostilePrintersGetAnErrorNeverAHang) {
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
    // The answer keeps the request id it was built with instead of taking over that of the
    // question. Its IPP status is successful, yet the provider has to turn it down.
    otherId.echoId = false;
    // An integer attribute named "a" claims 0x7fff, that is 32767, value bytes, while just the end
    // tag follows. The literal is split before the a because a is a hex digit and would be read as
    // part of \x01; the length 6 keeps its zero byte.
    const std::string attrPastEnd = IppBytes(0, 0).Group(kGroupPrinter).Raw(std::string("\x21\x00\x01" "a\x7f\xff", 6)).End();

    // The line break inside the message must reach the trace as %0D%0A. Written raw, it would
    // split the entry, and the printer's text would start a line of its own.
    const std::string refused = IppBytes(0x0404, 0)
                                    .Group(kGroupOperation)
                                    .Attr(kTagText, "status-message", "Tray 2 is\r\nmissing")
                                    .End();

    // cause: what the trace says after "Get-Printer-Attributes URL: ".
    const struct {
        // Three outcomes are told apart: kPortError when no usable answer came, kIppError when the
        // printer refused, and kBusy for HTTP 503 and IPP 0x0507. The first case loses 3 bytes,
        // the end tag and two bytes of the last value, under an intact HTTP answer, so the fault
        // is found by the IPP parser and not by HTTP.
        const char* what;
        FakeAnswer answer;
        int32_t result;
        // An empty cause, as for the endless body, matches the line up to the URL and leaves open
        // what ended the request.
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
    // The ids run from 101. The trace file serves the whole program and each line must be found
    // exactly once, so a case must not reuse the id of another.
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

TEST_F(ProviderDll, UnknownUnreachableAndInvalidPrinters) {
    const uint16_t closed = ClosedPort();
    ASSERT_NE(0, closed);
    const std::string down = "ipp://127.0.0.1:" + std::to_string(closed) + "/ipp/print";
    // Each section fails in its own way: Down has no listener, Secret carries a user and password
    // in its uri, and NoUrl has no uri. The last two count as unknown printers, while Tls and Down
    // are known but not reachable.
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
    // The connect time-out is 1 s; the rest is leeway for a busy machine.
    EXPECT_LT(GetTickCount64() - start, 3000u);
    char address[256];
    unsigned char channels[8];
    EXPECT_EQ(kqpipp::kBadArguments, m_info->GetConnectInfo(nullptr, address, channels));

    // Bad arguments are refused by the call itself, with no reply to wait for: an address that is
    // no printer URL, a null address, a negative length, and null data with a length of 3.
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

// The device id request is sent first but its answer is held back 800 ms, while the status answer
// comes at once. Reply 22 before 21 shows that a slow request does not hold up another one to the
// same printer.
TEST_F(ProviderDll, RepliesComeInTheOrderTheyComplete) {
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

TEST_F(ProviderDll, CancelEndsTheReceiveAndAbandonsWorkInFlight) {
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
    // The cancel itself arrives as a receive that returns -6 with request id 0, so it cannot be
    // mistaken for the reply to 31 or 32.
    std::optional<Got> g = m_receiver->Next(2000);
    ASSERT_TRUE(g);
    EXPECT_EQ(-6, g->result);
    EXPECT_EQ(0u, g->requestId);
    EXPECT_TRUE(m_receiver->Ended(2000));
    // The provider drops the connections of abandoned work at once.
    EXPECT_TRUE(m_printer.WaitClosedByPeer(2, 2000));

    // Later work is served; the abandoned requests never answer.
    m_receiver = std::make_unique<Receiver>(m_info);
    m_printer.Script({IppAnswer(StatusBody(3, "none"))});
    g = StatusOf(33);
    ASSERT_TRUE(g);
    EXPECT_EQ(33u, g->requestId);
    // Half a second without a reply shows that 31 and 32 stay unanswered.
    EXPECT_FALSE(m_receiver->Next(500));

    // A cancel with no receive waiting ends the next one.
    m_receiver.reset();
    m_info->ReceiveCancel();
    // The id starts at 9 so that the 0 checked below proves the provider wrote it.
    uint32_t id = 9, size = 0;
    char none[1];
    EXPECT_EQ(-6, m_info->KQPReceive(&id, none, &size));
    EXPECT_EQ(0u, id);
}

// Status requests to one printer may share an answer, yet each counts towards the bound on its
// own. The request above the bound is refused by its return value, not by a reply.
TEST_F(ProviderDll, OutstandingRequestsAreBounded) {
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
    // Cancelled work leaves the count in its own time, so the call is repeated for up to 100 times
    // 50 ms, 5 s. The first accepted request ends the loop with r at 0.
    for (int i = 0; i < 100 && (r = m_info->StatusRequest(1000, m_printer.Uri().c_str(), 0)) != 0; ++i) Sleep(50);
    EXPECT_EQ(0, r);
}

size_t ThreadsOfThisProcess() {
    // A thread snapshot covers the whole system whatever process id is passed, so the threads are
    // filtered by owner below. A failed snapshot counts as 0.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return 0;
    THREADENTRY32 t = {};
    // Thread32First fails unless dwSize is set beforehand.
    t.dwSize = sizeof t;
    size_t n = 0;
    for (BOOL ok = Thread32First(snap, &t); ok; ok = Thread32Next(snap, &t))
        if (t.th32OwnerProcessID == GetCurrentProcessId()) ++n;
    CloseHandle(snap);
    return n;
}

TEST_F(ProviderDll, UnloadWaitsForNoWorkerAndLeavesNoneBehind) {
    const size_t before = ThreadsOfThisProcess();
    FakeAnswer silent;
    silent.silent = true;
    UseConfig("iotimeout=60000\nrequesttimeout=60000\n");
    m_printer.Script({silent, IppAnswer(StatusBody(3, "none"))});
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(0, m_info->StatusRequest(40 + i, m_printer.Uri().c_str(), 0));
    for (int i = 0; i < 200 && m_printer.Requests().size() < 4; ++i) Sleep(10);

    m_receiver.reset();  // cancels, as the device's shutdown does
    FreeLibrary(m_module);
    // Cleared so that TearDown does not free the library a second time.
    m_module = nullptr;
    // The library goes once its last worker has left it, a few seconds later.
    bool unloaded = false;
    for (int i = 0; i < 100 && !unloaded; ++i) {
        // GetModuleHandleA does not add a reference, so asking does not itself keep the library
        // loaded. The wait lasts up to 100 times 100 ms, 10 s.
        unloaded = GetModuleHandleA("KQPIPP.dll") == nullptr;
        if (!unloaded) Sleep(100);
    }
    EXPECT_TRUE(unloaded);
    EXPECT_LE(ThreadsOfThisProcess(), before + 1);  // the fake printer's own threads may linger
}

// ---------------------------------------------------------------- fair to every printer

TEST_F(ProviderDll, ADrippingPrinterHoldsUpOnlyItsOwnRequests) {
    FakePrinter healthy;
    ASSERT_TRUE(healthy.Ok());
    healthy.Script({KeptAnswer(StatusBody(3, "none"))});
    FakeAnswer drip = IppAnswer(StatusBody(3, "none"));
    drip.piece = 1;
    drip.pieceDelayMs = 200;  // the whole answer would take 20 s
    m_printer.Script({drip});
    // The status time-out of 3 s is far below the other two, so it is the one that ends the
    // dripping requests.
    Rebind("statustimeout=3000\niotimeout=10000\nrequesttimeout=30000\n");

    // Ten requests to the dripping printer are open before the healthy one is asked, so a shared
    // queue or a small pool of workers would show up as a late answer.
    for (uint32_t id = 1; id <= 10; ++id) ASSERT_EQ(0, m_info->StatusRequest(id, m_printer.Uri().c_str(), 0));
    const ULONGLONG start = GetTickCount64();
    ASSERT_EQ(0, m_info->StatusRequest(100, healthy.Uri().c_str(), 0));
    std::optional<Got> first = m_receiver->Next();
    ASSERT_TRUE(first);
    EXPECT_EQ(100u, first->requestId) << "the healthy printer's answer waited for the dripping one";
    EXPECT_EQ("state=idle;reasons=none;severity=none;", first->bytes);
    // Less than the status time-out, so the answer cannot have waited for a dripping request to
    // end.
    EXPECT_LT(GetTickCount64() - start, 3000u);

    // Each dripping request is answered under its own id once its time-out has passed.
    std::set<uint32_t> ids;
    for (int i = 0; i < 10; ++i) {
        // The first request and the shared second turn may take 3 s each, about 6 s in all; 15 s
        // leaves room for that.
        std::optional<Got> g = m_receiver->Next(15000);
        ASSERT_TRUE(g) << i;
        EXPECT_EQ(kqpipp::kPortError, g->result);
        ids.insert(g->requestId);
    }
    EXPECT_EQ(10u, ids.size());
    // It was asked once at a time; the requests that came meanwhile shared the next turn.
    EXPECT_LE(m_printer.Requests().size(), 2u);
}

TEST_F(ProviderDll, StatusRequestsToOnePrinterShareOneAnswer) {
    FakeAnswer slow = KeptAnswer(StatusBody(4, "media-low-report"));
    // The delay keeps the first question open while the other requests arrive. They join it or
    // share the one after it, so the printer is asked once or twice, but eight replies with eight
    // ids must come back.
    slow.delayMs = 500;
    m_printer.Script({slow});
    for (uint32_t id = 1; id <= 8; ++id) ASSERT_EQ(0, m_info->StatusRequest(id, m_printer.Uri().c_str(), 0));
    std::set<uint32_t> ids;
    for (int i = 0; i < 8; ++i) {
        std::optional<Got> g = m_receiver->Next();
        ASSERT_TRUE(g) << i;
        EXPECT_EQ("state=processing;reasons=media-low-report;severity=report;", g->bytes);
        ids.insert(g->requestId);
    }
    EXPECT_EQ(8u, ids.size());
    const size_t asked = m_printer.Requests().size();
    EXPECT_GE(asked, 1u);
    EXPECT_LE(asked, 2u);
}

// ---------------------------------------------------------------- connections kept

TEST_F(ProviderDll, ConnectionsAreKeptForTheNextRequests) {
    m_printer.Script({KeptAnswer(DeviceIdBody("MFG:Vellumoro;MDL:Ember 3;"), "printer-device-id"),
                      KeptAnswer(FactsBody("text/plain", true), "document-format-supported"),
                      KeptAnswer(JobBody(5, 9), "job-name"), KeptAnswer(StatusBody(3, "none"))});
    for (uint32_t id = 1; id <= 3; ++id) {
        std::optional<Got> g = StatusOf(id);
        ASSERT_TRUE(g);
        EXPECT_EQ("state=idle;reasons=none;severity=none;", g->bytes);
    }
    ASSERT_EQ(0, m_info->DeviceIDRequest(4, m_printer.Uri().c_str()));
    std::optional<Got> g = m_receiver->Next();
    ASSERT_TRUE(g);
    EXPECT_EQ("MFG:Vellumoro;MDL:Ember 3;", g->bytes);
    ASSERT_EQ(0, m_info->Send(5, m_printer.Uri().c_str(), 0, "Hello", 5));
    g = m_receiver->Next();
    ASSERT_TRUE(g);
    EXPECT_EQ(kqpipp::kJobTaken, g->result);
    EXPECT_EQ(1u, m_printer.Connections());
    // Three status requests, the device id, the question about formats and the Print-Job make six,
    // all on the one connection checked above.
    EXPECT_EQ(6u, m_printer.Requests().size());
    EXPECT_EQ(0u, RequestsWith("Connection: close"));

    // Not kept: a connection for each request, which says so.
    Rebind(std::string(kSettings) + "keepalive=0\n");
    for (uint32_t id = 6; id <= 7; ++id) ASSERT_TRUE(StatusOf(id));
    // The kept connection from before plus one for each of the two new requests.
    EXPECT_EQ(3u, m_printer.Connections());
    EXPECT_EQ(2u, RequestsWith("Connection: close"));
}

TEST_F(ProviderDll, AKeptConnectionFoundBrokenIsRetriedOnlyForQuestions) {
    FakeAnswer drop;
    drop.drop = true;
    // Traced through: connection 1 answers status 1 and drops status 2, which is asked again as
    // the first request of connection 2. The question about formats is then second there, is
    // dropped and goes to connection 3. The Print-Job comes second on that one, is dropped too and
    // is not repeated. That makes three connections, two questions about formats and one
    // Print-Job.
    drop.onRequest = 2;  // the printer reads the second request of each connection, then closes it
    m_printer.Script({drop, KeptAnswer(FactsBody("text/plain", true), "document-format-supported"),
                      KeptAnswer(JobBody(5, 9), "job-name"), KeptAnswer(StatusBody(3, "none"))});
    ASSERT_TRUE(StatusOf(1));
    std::optional<Got> g = StatusOf(2);
    ASSERT_TRUE(g);
    EXPECT_EQ("state=idle;reasons=none;severity=none;", g->bytes) << "a status request is asked again on a new connection";
    EXPECT_EQ(2u, m_printer.Connections());

    // The question before the Print-Job is asked again; the Print-Job is not,
    // since the printer may have taken it.
    ASSERT_EQ(0, m_info->Send(3, m_printer.Uri().c_str(), 0, "Hello", 5));
    g = m_receiver->Next();
    ASSERT_TRUE(g);
    EXPECT_EQ(kqpipp::kPortError, g->result);
    EXPECT_EQ(1u, RequestsWith("job-name"));
    EXPECT_EQ(2u, RequestsWith("document-format-supported"));
    EXPECT_EQ(3u, m_printer.Connections());
}

TEST_F(ProviderDll, RedirectsToTheSameHostAreFollowedOnce) {
    auto redirect = [](const char* from, int status, const std::string& to) {
        FakeAnswer a;
        // The space after the path matters: without it the entry for /ipp/loop would match
        // requests for /ipp/loop2 as well.
        a.when = std::string("POST ") + from + " ";
        a.bytes = "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n";
        // A redirect has no IPP body, so there is no request id to fill in.
        a.echoId = false;
        a.keepOpen = true;
        return a;
    };
    m_printer.Script({redirect("/ipp/print", 307, "/ipp/moved"), redirect("/ipp/away", 301, "ipp://192.0.2.7/ipp/print"),
                      redirect("/ipp/loop", 302, "/ipp/loop2"), redirect("/ipp/loop2", 308, "/ipp/print"),
                      KeptAnswer(StatusBody(3, "none"))});
    const std::string base = "ipp://127.0.0.1:" + std::to_string(m_printer.Port());
    const struct {
        const char* path;
        // For a reply with text this is its length: "state=idle;", "reasons=none;" and
        // "severity=none;" take 11 + 13 + 14 = 38 bytes.
        int32_t result;
        size_t asked;
    } cases[] = {
        {"/ipp/print", 38, 2},                 // followed, and answered: "state=idle;reasons=none;severity=none;"
        {"/ipp/away", kqpipp::kIppError, 1},   // another host: not followed
        {"/ipp/loop", kqpipp::kIppError, 2},   // a second redirect: not followed
    };
    uint32_t id = 0;
    for (const auto& c : cases) {
        // The printer's list runs on over the cases, so each one counts from where the last ended.
        const size_t before = m_printer.Requests().size();
        ASSERT_EQ(0, m_info->StatusRequest(++id, (base + c.path).c_str(), 0));
        std::optional<Got> g = m_receiver->Next();
        ASSERT_TRUE(g) << c.path;
        EXPECT_EQ(c.result, g->result) << c.path;
        EXPECT_EQ(c.asked, m_printer.Requests().size() - before) << c.path;
    }
    // The printer-uri of the request follows the redirect.
    EXPECT_EQ(1u, RequestsWith(base + "/ipp/moved"));
}

// ---------------------------------------------------------------- jobs followed

TEST_F(ProviderDll, JobsAreFollowedUntilTheyEndOrTheBoundPasses) {
    Rebind(std::string(kSettings) + "jobfollow=20000\n");
    FakeAnswer printing = KeptAnswer(JobStateBody(5, "job-printing"), "job-state");
    // The first two questions find the job printing; the third gets the next matching answer,
    // state 9, and that ends the following.
    printing.times = 2;
    m_printer.Script({KeptAnswer(FactsBody("text/plain", true), "document-format-supported"),
                      KeptAnswer(JobBody(41, 3), "job-name"), printing,
                      KeptAnswer(JobStateBody(9, "job-completed-successfully", 3), "job-state")});
    ASSERT_EQ(0, m_info->Send(1, m_printer.Uri().c_str(), 0, "Hello", 5));
    std::optional<Got> g = m_receiver->Next(15000);
    ASSERT_TRUE(g);
    EXPECT_EQ(kqpipp::kJobTaken, g->result);
    kqpipp::JobReply job = JobOf(*g);
    EXPECT_EQ(41u, job.jobId);
    EXPECT_EQ(9u, job.jobState);
    EXPECT_EQ(0u, job.ippStatus);
    EXPECT_EQ(5u, job.bytesSent);
    // kJobEnded says that the job reached its end, so state, reasons and impressions are final;
    // with kBoundPassed below they are the last ones seen.
    EXPECT_EQ(uint32_t(kqpipp::kJobEnded), job.followed);
    EXPECT_EQ(3u, job.impressions);
    EXPECT_EQ("job-completed-successfully", job.reasons);
    // Three Get-Job-Attributes, each for job 41.
    EXPECT_EQ(3u, RequestsWith("job-state-reasons"));
    // The bytes are an integer tag, the name length 6, "job-id" and the value length 4: 1 + 2 + 6
    // + 2 = 11, followed by the number itself with its highest byte first.
    EXPECT_EQ(3u, RequestsWith(std::string("\x21\x00\x06job-id\x00\x04", 11) + IppBytes::Be32(41)));

    // A job that stays at the printer: the notification comes once the bound has passed.
    Rebind(std::string(kSettings) + "jobfollow=1200\n");
    m_printer.Script({KeptAnswer(FactsBody("text/plain", true), "document-format-supported"),
                      KeptAnswer(JobBody(42, 3), "job-name"),
                      KeptAnswer(JobStateBody(5, "job-printing"), "job-state")});
    const ULONGLONG start = GetTickCount64();
    ASSERT_EQ(0, m_info->Send(2, m_printer.Uri().c_str(), 0, "Hello", 5));
    g = m_receiver->Next(15000);
    ASSERT_TRUE(g);
    const ULONGLONG took = GetTickCount64() - start;
    // The bound is 1200 ms; checking for 1000 allows for the coarse steps of the tick count.
    EXPECT_GE(took, 1000u);
    EXPECT_LT(took, 8000u);
    job = JobOf(*g);
    EXPECT_EQ(42u, job.jobId);
    EXPECT_EQ(5u, job.jobState);
    EXPECT_EQ(uint32_t(kqpipp::kBoundPassed), job.followed);
    EXPECT_EQ("job-printing", job.reasons);
}

TEST_F(ProviderDll, RefusedJobsCarryTheIppStatusAndMessage) {
    ASSERT_EQ(1, Connect("DODevi:Fake"));  // its mapping says text/plain
    m_printer.Script({KeptAnswer(FactsBody("application/pdf,application/octet-stream", false, "Paused by the operator"),
                                 "document-format-supported")});
    ASSERT_EQ(0, m_info->Send(1, m_printer.Uri().c_str(), 0, "Hello", 5));
    std::optional<Got> g = m_receiver->Next();
    ASSERT_TRUE(g);
    // The printer did not send this status: the provider derives 0x0506,
    // server-error-not-accepting-jobs, from the false printer-is-accepting-jobs, and takes the
    // message from printer-state-message. No document went out, so bytesSent is 0.
    EXPECT_EQ(0x0506, g->result);
    kqpipp::JobReply job = JobOf(*g);
    EXPECT_EQ(0x0506u, job.ippStatus);
    EXPECT_EQ(0u, job.jobId);
    EXPECT_EQ(0u, job.bytesSent);
    EXPECT_EQ("Paused by the operator", job.message);
    EXPECT_EQ(0u, RequestsWith("job-name")) << "the document went to a printer that takes no jobs";

    // Asked again at the next send: it takes jobs now, but not in that format.
    const std::string refusal = IppBytes(0x040A, 0)
                                    .Group(kGroupOperation)
                                    .Attr(kTagCharset, "attributes-charset", "utf-8")
                                    .Attr(kTagText, "status-message", "Unsupported document-format; sorry")
                                    .End();
    m_printer.Script({KeptAnswer(FactsBody("application/pdf,application/octet-stream", true), "document-format-supported"),
                      KeptAnswer(refusal, "job-name")});
    ASSERT_EQ(0, m_info->Send(2, m_printer.Uri().c_str(), 0, "Hello", 5));
    g = m_receiver->Next();
    ASSERT_TRUE(g);
    EXPECT_EQ(0x040A, g->result);
    job = JobOf(*g);
    EXPECT_EQ(0x040Au, job.ippStatus);
    EXPECT_EQ(5u, job.bytesSent);
    EXPECT_EQ("Unsupported document-format; sorry", job.message);
    // One question per send: the earlier "not accepting" was not remembered, or the second job
    // would have been refused without being sent.
    EXPECT_EQ(2u, RequestsWith("document-format-supported"));
    // The mapping's text/plain is not among the printer's formats: the
    // document went as application/octet-stream, for the printer to sense.
    std::vector<std::string> requests = m_printer.Requests();
    ASSERT_FALSE(requests.empty());
    // The Print-Job is the last request of the test, so back() is the one that carries the format.
    EXPECT_NE(std::string::npos, requests.back().find("application/octet-stream"));
    EXPECT_EQ(std::string::npos, requests.back().find("text/plain"));
}

}  // namespace
