// The whole path against real IPP printers: kqclient (a module) -> the device
// in the service host -> KQPIPP.dll -> ippeveprinter on loopback, over plain
// HTTP and over TLS, and a private CUPS scheduler's queues; every failure
// the module sees is explained in the device's trace file.
#include "FakePrinter.h"
#include "HostProcess.h"
#include "KQPIPP.h"
#include "PrinterFarm.h"
#include "ProgramRun.h"
#include "ProviderSetup.h"
#include "Requests.h"
#include "TestModule.h"
#include "TlsPeers.h"
#include "TraceFile.h"
#include "eKQModule.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace kqtest;

namespace {

const char kSpooled[] = "IPP Printer Z";     // in the spooler, URL as its port
const char kRaw[] = "IPP Printer Raw";       // same printer, default document format
const char kMapped[] = "IPP Mapped";         // only in the mapping file
const char kDown[] = "IPP Printer Down";     // nothing listens on its port
const char kLptPort[] = "IPP Behind LPT";    // spooler port no URL: the mapping's URL counts
const char kDeviceId[] = "MFG:Vellumoro;MDL:Ember 3;CMD:VMTL,VTXT;";

// ippeveprinter's attributes: an invented maker and command set, text
// documents, and two supplies that its web form can change.
const char kAttributes[] =
    "ATTR textWithoutLanguage printer-device-id \"MFG:Vellumoro;MDL:Ember 3;CMD:VMTL,VTXT;\"\n"
    "ATTR mimeMediaType document-format-supported application/octet-stream,text/plain\n"
    "ATTR octetString printer-supply "
    "\"index=1;class=receptacleThatIsFilled;type=wasteToner;unit=percent;maxcapacity=100;level=25;colorantname=unknown;\","
    "\"index=2;class=supplyThatIsConsumed;type=toner;unit=percent;maxcapacity=100;level=75;colorantname=black;\"\n"
    "ATTR textWithoutLanguage printer-supply-description \"Resttonerbeh\xc3\xa4lter \xe2\x80\x93 Tank\",\"Black Toner\"\n";
// The first supply's name as UTF-8, as the printer gives it.
const char kWasteName[] = "Resttonerbeh\xc3\xa4lter \xe2\x80\x93 Tank";

struct ClientRun {
    int exitCode = -1;
    std::string output;
    bool Has(const std::string& text) const { return output.find(text) != std::string::npos; }
};

ClientRun Client(const std::string& args) {
    kqtest::ProgramRun run = kqtest::RunMerged("kqclient.exe", args);
    ClientRun r;
    r.exitCode = run.exitCode;
    r.output = run.out;
    return r;
}

// The value of "key=value;" in the status text of kqclient's JSON.
std::string StatusField(const ClientRun& r, const std::string& key) {
    size_t at = r.output.find("\"text\":\"");
    if (at == std::string::npos) return "(no status text)";
    at += 8;
    size_t end = at;
    while (end < r.output.size() && !(r.output[end] == '"' && r.output[end - 1] != '\\')) ++end;
    std::string text = r.output.substr(at, end - at);
    std::string value;
    return kqpipp::StatusValue(text.data(), text.size(), key.c_str(), &value) ? value : "(no " + key + ")";
}

// The job reply in kqclient's JSON notification ("sendId":7,"bytes":40,"hex":"0c00...").
bool JobOf(const ClientRun& r, kqpipp::JobReply* job) {
    size_t n = r.output.find("\"sendId\":");
    size_t hex = n == std::string::npos ? n : r.output.find("\"hex\":\"", n);
    if (hex == std::string::npos) return false;
    std::vector<unsigned char> bytes;
    for (const char* p = r.output.c_str() + hex + 7; std::isxdigit(static_cast<unsigned char>(p[0])) &&
                                                     std::isxdigit(static_cast<unsigned char>(p[1]));
         p += 2) {
        char digits[3] = {p[0], p[1], 0};
        bytes.push_back(static_cast<unsigned char>(std::strtoul(digits, nullptr, 16)));
    }
    return kqpipp::DecodeJobReply(bytes.data(), bytes.size(), job);
}

std::string Quote(const char* name) { return std::string("\"") + name + "\""; }

class IppPrinter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_farm.Ok()) << "no folder for the printers: Wine's drive Z: must map /";
        ASSERT_TRUE(m_farm.WriteFile("zx.conf", kAttributes));
        std::string why;
        m_port = m_farm.Start("zx1",
                              {"--job-seconds", "3", "--job-state", "media-jam-error", "-a", m_farm.UnixPath("zx.conf")},
                              &why);
        ASSERT_NE(0, m_port) << why;
        const std::string uri = "ipp://localhost:" + std::to_string(m_port) + "/ipp/print";
        const std::string down = "ipp://127.0.0.1:" + std::to_string(ClosedPort()) + "/ipp/print";
        ASSERT_TRUE(InstallPrinter(kSpooled, uri));
        ASSERT_TRUE(InstallPrinter(kRaw, uri));
        ASSERT_TRUE(InstallPrinter(kDown, down));
        ASSERT_TRUE(InstallPrinter(kLptPort, "LPT3:"));
        // A job is followed until it ends (its command runs 3 s).
        m_mapping = WriteTempFile("mapping", std::string("connecttimeout=1000\njobfollow=30000\n[") + kSpooled +
                                                 "]\nformat=text/plain\n[" + kMapped + "]\nuri=" + uri +
                                                 "\nformat=text/plain\n[" + kLptPort + "]\nuri=" + uri + "\n");
        ASSERT_TRUE(m_path.Set(ExeDir() + kqpipp::kDllName));
        ASSERT_TRUE(SetSimConfigValue(m_mapping));
        m_tracePath = TraceFile::NewPath("ippdevice");
        ASSERT_TRUE(m_host.Start("--dll eKQLPDEV.dll", m_tracePath)) << "service host did not start";
    }

    void TearDown() override {
        if (m_host.Handle()) m_host.Stop();
    }

    std::string Status(const char* printer, ClientRun* run = nullptr) {
        ClientRun r = Client("--json status " + Quote(printer));
        if (run) *run = r;
        EXPECT_EQ(0, r.exitCode) << r.output << "the provider said:" << TraceFile(m_tracePath).Excerpt("[KQPIPP]");
        return StatusField(r, "state");
    }

    ScopedPrinters m_printers;
    ScopedProviderPath m_path;
    PrinterFarm m_farm;
    uint16_t m_port = 0;
    std::string m_mapping;
    std::string m_tracePath;
    HostProcess m_host;
};

// The printer list with IPP printers beside one that is down, and the
// printer's UTF-8 texts as they are in both outputs.
TEST_F(IppPrinter, PrintersListsTheIppPrintersWithTheirDecodedStatus) {
    ClientRun r = Client("printers");
    EXPECT_EQ(0, r.exitCode) << r.output;
    const std::string url = "ipp://localhost:" + std::to_string(m_port) + "/ipp/print";
    for (const std::string& text :
         {std::string("printer \"") + kSpooled + "\" on " + url + " (driver ZSim Line Driver)\r\n" +
              "  device       : resolved\r\n  make         : Vellumoro\r\n  model        : Ember 3\r\n"
              "  status       : IPP printer status, ",
          std::string("  state        : idle\r\n"), std::string("  reasons      : none\r\n"),
          std::string("  supply 1     : ") + kWasteName + " (waste-toner",
          std::string("  supply 2     : Black Toner (toner"), std::string("[########..]  75%"),
          std::string("printer \"") + kDown + "\" on ", std::string("  device       : not resolved: 0xFF020001 NO_CONNECT_INFO"),
          std::string("4 printers, 3 resolved by \"LocalDevice\"")})
        EXPECT_TRUE(r.Has(text)) << text << "\n" << r.output;

    r = Client("--json status " + Quote(kSpooled));
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has(std::string("marker1.name=") + kWasteName + ";")) << "UTF-8 as it came: " << r.output;
    EXPECT_TRUE(r.Has(std::string("\"name\":\"") + kWasteName + "\",\"type\":\"waste-toner\"")) << r.output;

    r = Client("--json printers");
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has(std::string("\"name\":\"") + kSpooled + "\",\"port\":\"" + url + "\"")) << r.output;
    EXPECT_TRUE(r.Has("\"mfg\":\"Vellumoro\",\"mdl\":\"Ember 3\"")) << r.output;
    EXPECT_TRUE(r.Has(kWasteName)) << r.output;
}

TEST_F(IppPrinter, ResolvesAndReadsDeviceIdAndChannels) {
    ClientRun r = Client("resolve " + Quote(kSpooled));
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has(std::string("name         : ") + kSpooled)) << r.output;

    r = Client("deviceid " + Quote(kSpooled));
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has(std::string("device id    : ") + kDeviceId)) << r.output;

    r = Client("--json channels " + Quote(kSpooled));
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has("\"channels\":[{\"channel\":1,\"mode\":257,\"extra\":" + std::to_string(m_port) + "}]"))
        << r.output;

    // A printer known only to the mapping file is served, but the spooler's
    // search behind resolve does not know it.
    r = Client("deviceid " + Quote(kMapped));
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has(kDeviceId)) << r.output;
    r = Client("resolve " + Quote(kMapped));
    EXPECT_EQ(1, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has("0xFF010002 INVALID_PRINTER")) << r.output;
    r = Client("resolve " + Quote(kLptPort));
    EXPECT_EQ(0, r.exitCode) << r.output;
    r = Client("deviceid " + Quote(kLptPort));
    EXPECT_TRUE(r.Has(kDeviceId)) << r.output;
}

TEST_F(IppPrinter, StatusFollowsSuppliesAndJobsAndSendsReturnTheJob) {
    ClientRun r;
    EXPECT_EQ("idle", Status(kSpooled, &r));
    EXPECT_EQ("none", StatusField(r, "reasons"));
    EXPECT_EQ("2", StatusField(r, "markers"));
    EXPECT_EQ("Black Toner", StatusField(r, "marker2.name"));
    EXPECT_EQ("75", StatusField(r, "marker2.level"));

    // The printer's supplies form: toner nearly out, waste tank nearly full.
    ASSERT_EQ(200, HttpGet(m_port, "/supplies?supply0=95&supply1=5"));
    EXPECT_EQ("idle", Status(kSpooled, &r));
    EXPECT_NE(std::string::npos, StatusField(r, "reasons").find("toner-low-report")) << r.output;
    EXPECT_EQ("5", StatusField(r, "marker2.level"));

    // A module sends a job and, while the device follows it, the printer is asked about it.
    TestModule module;
    ASSERT_TRUE(module.Ok());
    const uint32_t packet = module.NextPacketId();
    ASSERT_EQ(0, module.Send(packet, Send(7, 0, "Hello, Ember", kSpooled)));
    std::optional<Message> response = module.WaitAnswerFor(packet, 10000);
    ASSERT_TRUE(response);
    EXPECT_EQ(0u, response->Decode().returnCode) << response->Describe();

    // The job command runs 3 s and raises a jam while it does.
    std::string state;
    for (int i = 0; i < 40 && (state = Status(kSpooled, &r)) != "processing"; ++i) Sleep(100);
    EXPECT_EQ("processing", state);
    EXPECT_NE(std::string::npos, StatusField(r, "reasons").find("media-jam")) << r.output;
    // One job at a time: a second one while printing is refused as busy.
    r = Client("send " + Quote(kSpooled) + " --text \"Second\"");
    EXPECT_EQ(1, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has("0xFF030002 PORT_ERROR_2")) << r.output;

    // The notification comes when the job has ended.
    std::optional<Message> notification = module.WaitAnswerFor(packet, 30000);
    ASSERT_TRUE(notification);
    ekq::Answer sent = notification->Decode();
    ASSERT_EQ(ekq::AnswerKind::Notification, sent.kind) << notification->Describe();
    EXPECT_EQ(7u, sent.sendId);
    EXPECT_EQ(uint32_t(kqpipp::kJobTaken), sent.returnCode);
    kqpipp::JobReply job;
    ASSERT_TRUE(kqpipp::DecodeJobReply(sent.result, sent.resultLength, &job)) << notification->Describe();
    EXPECT_GE(job.jobId, 1u);
    EXPECT_EQ(9u, job.jobState);
    EXPECT_EQ(0u, job.ippStatus);
    EXPECT_EQ(12u, job.bytesSent);
    EXPECT_EQ(kqpipp::kJobReplyVersion, job.version);
    EXPECT_EQ(uint32_t(kqpipp::kJobEnded), job.followed);
    EXPECT_NE(std::string::npos, job.reasons.find("job-completed")) << job.reasons;
    EXPECT_EQ("idle", Status(kSpooled));

    // Without a format from the mapping the document goes as
    // application/octet-stream, which this printer cannot sense in plain
    // text: its refusal reaches the module with its status and message.
    r = Client("--json send " + Quote(kRaw) + " --text \"plain words\" --send-id 8");
    EXPECT_TRUE(r.Has("\"sendId\":8")) << r.output;
    ASSERT_TRUE(JobOf(r, &job)) << r.output;
    EXPECT_EQ(0x040Bu, job.ippStatus) << r.output;  // client-error-attributes-or-values-not-supported
    EXPECT_EQ(0u, job.jobId);
    EXPECT_FALSE(job.message.empty()) << r.output;
    EXPECT_TRUE(r.Has("\"result\":{\"code\":1035")) << r.output;  // the IPP status as the result code

    // Both failures are explained in the device's trace, with the printer's
    // statuses.
    const std::string printer = "ipp://localhost:" + std::to_string(m_port) + "/ipp/print: HTTP 200, IPP ";
    TraceFile trace(m_tracePath);
    EXPECT_TRUE(trace.WaitFor("failed: Print-Job " + printer + "0x0507 server-error-busy", 5000));
    EXPECT_TRUE(trace.WaitFor("failed: Print-Job " + printer + "0x040b client-error-attributes-or-values-not-supported",
                              5000));
}

TEST_F(IppPrinter, PrintersThatAreNotRunningAnswerNoConnectInfo) {
    ClientRun r = Client("resolve " + Quote(kDown));
    EXPECT_EQ(1, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has("0xFF020001 NO_CONNECT_INFO")) << r.output;

    // The address is known, then the printer goes away.
    EXPECT_EQ("idle", Status(kSpooled));
    ASSERT_TRUE(m_farm.Stop("zx1"));
    r = Client("--json status " + Quote(kSpooled));
    EXPECT_EQ(1, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has("0xFF020001 NO_CONNECT_INFO")) << r.output;
    r = Client("send " + Quote(kSpooled) + " --text x --send-id 3");
    EXPECT_EQ(1, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has("notification : 0xFF020001 NO_CONNECT_INFO")) << r.output;
}

TEST_F(IppPrinter, ShutdownWithARequestAtAPrinterThatHasStopped) {
    TestModule module;
    ASSERT_TRUE(module.Ok());
    EXPECT_EQ("idle", Status(kSpooled));  // the address is cached from here on
    ASSERT_TRUE(m_farm.Pause("zx1"));

    // The paused printer's kernel still takes the connection; no answer comes.
    Bytes request = Words({ekq::CMD_STATUS, 0});
    AppendText(request, kSpooled);
    const uint32_t packet = module.NextPacketId();
    ASSERT_EQ(0, module.Send(packet, request));
    EXPECT_FALSE(module.WaitAnswerFor(packet, 1000)) << "a paused printer answered";

    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ("host: shutdown rc=0", m_host.Command("shutdown", 15000));
    EXPECT_LT(GetTickCount64() - start, 5000u) << "shutdown waited for the printer";
    EXPECT_EQ(0, m_host.Stop(15000));
    EXPECT_FALSE(module.WaitAnswerFor(packet, 200));
    EXPECT_TRUE(m_farm.Resume("zx1"));
}

// ---------------------------------------------------------------- CUPS

const char kCupsPpd[] = "CUPS Cinder";    // a queue whose PPD gives the device id
const char kCupsRaw[] = "CUPS Raw";       // a raw queue, no device id
const char kCupsClosed[] = "CUPS Closed";  // does not accept jobs
const char kCinderId[] = "MFG:Vellumoro;MDL:Cinder 2;CMD:VTXT;";

// The same path against the second implementation: a private CUPS scheduler
// (ippfixture.sh start --cups) whose queues print into files.
class IppPrinterCups : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_farm.Ok()) << "no folder for the printers: Wine's drive Z: must map /";
        std::string why;
        m_port = m_farm.Start("cups1", {"--cups"}, &why);
        ASSERT_NE(0, m_port) << why;
        const std::string base = "ipp://localhost:" + std::to_string(m_port) + "/printers/";
        ASSERT_TRUE(InstallPrinter(kCupsPpd, base + "ember"));
        ASSERT_TRUE(InstallPrinter(kCupsRaw, base + "raw"));
        ASSERT_TRUE(InstallPrinter(kCupsClosed, base + "closed"));
        m_mapping = WriteTempFile("mapping", std::string("connecttimeout=1000\n[") + kCupsPpd + "]\nformat=text/plain\n[" +
                                                 kCupsClosed + "]\nformat=text/plain\n");
        ASSERT_TRUE(m_path.Set(ExeDir() + kqpipp::kDllName));
        ASSERT_TRUE(SetSimConfigValue(m_mapping));
        m_tracePath = TraceFile::NewPath("ippcups");
        ASSERT_TRUE(m_host.Start("--dll eKQLPDEV.dll", m_tracePath)) << "service host did not start";
    }

    void TearDown() override {
        if (m_host.Handle()) m_host.Stop();
    }

    // What the scheduler wrote to a queue's device file, once it has some.
    std::string Printed(const char* queue, DWORD timeoutMs) {
        const std::string file = std::string("cups1.cups/out/") + queue;
        const ULONGLONG until = GetTickCount64() + timeoutMs;
        std::string text;
        while ((text = m_farm.ReadFile(file)).empty() && GetTickCount64() < until) Sleep(50);
        return text;
    }

    ScopedPrinters m_printers;
    ScopedProviderPath m_path;
    PrinterFarm m_farm;
    uint16_t m_port = 0;
    std::string m_mapping;
    std::string m_tracePath;
    HostProcess m_host;
};

TEST_F(IppPrinterCups, FiveCommandsAgainstAQueueWithItsPpd) {
    ClientRun r = Client("resolve " + Quote(kCupsPpd));
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has(std::string("name         : ") + kCupsPpd)) << r.output;

    r = Client("deviceid " + Quote(kCupsPpd));
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has(std::string("device id    : ") + kCinderId)) << r.output;

    r = Client("--json channels " + Quote(kCupsPpd));
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has("\"channels\":[{\"channel\":1,\"mode\":257,\"extra\":" + std::to_string(m_port) + "}]"))
        << r.output;

    // The scheduler's empty state message is left out; the levels it passes
    // on unchecked (250, -7) are given as KQPIPP.h says.
    r = Client("--json status " + Quote(kCupsPpd));
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ("idle", StatusField(r, "state"));
    EXPECT_EQ("toner-low-report", StatusField(r, "reasons"));
    EXPECT_EQ("report", StatusField(r, "severity"));
    EXPECT_EQ("(no message)", StatusField(r, "message")) << r.output;
    EXPECT_EQ("1", StatusField(r, "accepting"));
    EXPECT_EQ("Vellumoro Cinder 2", StatusField(r, "model"));
    EXPECT_EQ("Loopback, desk 2", StatusField(r, "location"));
    EXPECT_EQ("Cinder by its PPD", StatusField(r, "info"));
    EXPECT_EQ(36u, StatusField(r, "uuid").size()) << r.output;
    EXPECT_NE("(no changed)", StatusField(r, "changed"));
    EXPECT_EQ("2", StatusField(r, "markers"));
    EXPECT_EQ("Black Toner", StatusField(r, "marker1.name"));
    EXPECT_EQ("toner", StatusField(r, "marker1.type"));
    EXPECT_EQ("100", StatusField(r, "marker1.level"));
    EXPECT_EQ("10", StatusField(r, "marker1.low"));
    EXPECT_EQ("-2", StatusField(r, "marker2.level"));
    EXPECT_EQ("90", StatusField(r, "marker2.high"));

    r = Client("--json send " + Quote(kCupsPpd) + " --text \"Hello, Cinder\" --send-id 9");
    EXPECT_EQ(0, r.exitCode) << r.output;
    kqpipp::JobReply job;
    ASSERT_TRUE(JobOf(r, &job)) << r.output;
    EXPECT_GE(job.jobId, 1u);
    EXPECT_EQ(13u, job.bytesSent);
    EXPECT_EQ("Hello, Cinder", Printed("ember", 15000));

    // The scheduler took the job for the account the device runs as.
    wchar_t user[257] = {};
    DWORD size = 257;
    ASSERT_TRUE(GetUserNameW(user, &size));
    char name[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, user, -1, name, sizeof name, nullptr, nullptr);
    EXPECT_NE(std::string::npos,
              m_farm.ReadFile("cups1.cups/log/error_log").find(std::string("Queued on \"ember\" by \"") + name + "\""))
        << m_farm.ReadFile("cups1.cups/log/error_log");
}

TEST_F(IppPrinterCups, ARawQueueAndAQueueThatRejectsJobs) {
    // No PPD, no device id: success without bytes.
    ClientRun r = Client("--json deviceid " + Quote(kCupsRaw));
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has("\"bytes\":0")) << r.output;
    r = Client("--json status " + Quote(kCupsRaw));
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ("idle", StatusField(r, "state"));
    EXPECT_EQ("(no markers)", StatusField(r, "markers"));
    r = Client("--json send " + Quote(kCupsRaw) + " --text \"raw words\" --send-id 10");
    EXPECT_EQ(0, r.exitCode) << r.output;
    kqpipp::JobReply job;
    ASSERT_TRUE(JobOf(r, &job)) << r.output;
    EXPECT_GE(job.jobId, 1u);

    r = Client("--json status " + Quote(kCupsClosed));
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ("0", StatusField(r, "accepting"));
    // The refusal reaches the module with the queue's status and message.
    r = Client("--json send " + Quote(kCupsClosed) + " --text \"refused\" --send-id 11");
    ASSERT_TRUE(JobOf(r, &job)) << r.output;
    EXPECT_EQ(0x0506u, job.ippStatus) << r.output;  // server-error-not-accepting-jobs
    EXPECT_EQ(0u, job.jobId);
    EXPECT_FALSE(job.message.empty()) << r.output;
    EXPECT_TRUE(r.Has("\"result\":{\"code\":1286")) << r.output;
    EXPECT_TRUE(TraceFile(m_tracePath)
                    .WaitFor("failed: Print-Job ipp://localhost:" + std::to_string(m_port) +
                                 "/printers/closed: not sent: the printer is not accepting jobs",
                             5000))
        << "no cause in the trace " << m_tracePath;
}

// ---------------------------------------------------------------- over TLS

const char kTlsSpooled[] = "IPP TLS Printer";     // ipps:// port, pinned in the mapping file
const char kTlsUnpinned[] = "IPP TLS Unpinned";   // same URL, no pin
const char kTlsWrongPin[] = "IPP TLS Wrong Pin";  // same URL, a pin of another certificate
const char kTlsWeb[] = "IPP TLS Web";             // mapping only: https:// to the address, pinned
const char kTlsGarbage[] = "IPP TLS Garbage";     // a peer that answers the hello in plain HTTP

class IppPrinterTls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_farm.Ok()) << "no folder for the printers: Wine's drive Z: must map /";
        ASSERT_TRUE(m_garbage.Ok());
        ASSERT_TRUE(m_farm.WriteFile("zx.conf", kAttributes));
        std::string why;
        m_port = m_farm.Start("tls1", {"--tls", "self", "-a", m_farm.UnixPath("zx.conf")}, &why);
        ASSERT_NE(0, m_port) << why;
        const std::string pin = m_farm.Fingerprint("tls1");
        ASSERT_FALSE(pin.empty());
        const std::string p = std::to_string(m_port);
        const std::string uri = "ipps://localhost:" + p + "/ipp/print";
        ASSERT_TRUE(InstallPrinter(kTlsSpooled, uri));
        ASSERT_TRUE(InstallPrinter(kTlsUnpinned, uri));
        ASSERT_TRUE(InstallPrinter(kTlsWrongPin, uri));
        std::string wrongPin = "01";
        for (int i = 1; i < 32; ++i) wrongPin += ":01";
        // Waits for bytes may take half a minute; the handshake has the connect
        // time-out. Connections are kept for a second only, so a test sees a
        // new handshake soon.
        m_mapping = WriteTempFile(
            "mapping", std::string("connecttimeout=1000\niotimeout=30000\nrequesttimeout=60000\nkeepalive=1000\n[") + kTlsSpooled +
                           "]\ncertsha256=" + pin + "\n[" + kTlsWrongPin + "]\ncertsha256=" + wrongPin + "\n[" +
                           kTlsWeb + "]\nuri=https://127.0.0.1:" + p + "/ipp/print\ncertsha256=" + pin + "\n[" +
                           kTlsGarbage + "]\nuri=" + m_garbage.Uri() + "\n");
        ASSERT_TRUE(m_path.Set(ExeDir() + kqpipp::kDllName));
        ASSERT_TRUE(SetSimConfigValue(m_mapping));
        ASSERT_TRUE(m_host.Start("--dll eKQLPDEV.dll", TraceFile::NewPath("ipptls"))) << "service host did not start";
    }

    void TearDown() override {
        if (m_host.Handle()) m_host.Stop();
    }

    ScopedPrinters m_printers;
    ScopedProviderPath m_path;
    PrinterFarm m_farm;
    HostilePeer m_garbage{HostileScript{"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", 0, 0, false, true}};
    uint16_t m_port = 0;
    std::string m_mapping;
    HostProcess m_host;
};

TEST_F(IppPrinterTls, PinnedPrintersAnswerOverIppsAndHttps) {
    ClientRun r = Client("resolve " + Quote(kTlsSpooled));
    EXPECT_EQ(0, r.exitCode) << r.output;
    r = Client("deviceid " + Quote(kTlsSpooled));
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has(std::string("device id    : ") + kDeviceId)) << r.output;
    r = Client("--json status " + Quote(kTlsSpooled));
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ("idle", StatusField(r, "state"));
    r = Client("--json channels " + Quote(kTlsSpooled));
    EXPECT_TRUE(r.Has("\"channels\":[{\"channel\":1,\"mode\":257,\"extra\":" + std::to_string(m_port) + "}]"))
        << r.output;

    r = Client("deviceid " + Quote(kTlsWeb));
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has(kDeviceId)) << r.output;
}

TEST_F(IppPrinterTls, PrintersWithoutOrWithAWrongPinAreRefused) {
    // Resolve asks the provider for the address, which sets up a session.
    ClientRun r = Client("resolve " + Quote(kTlsUnpinned));
    EXPECT_EQ(1, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has("0xFF020001 NO_CONNECT_INFO")) << r.output;
    r = Client("status " + Quote(kTlsWrongPin));
    EXPECT_EQ(1, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has("0xFF020001 NO_CONNECT_INFO")) << r.output;
    // The pinned name of the same printer is served all along.
    r = Client("status " + Quote(kTlsSpooled));
    EXPECT_EQ(0, r.exitCode) << r.output;
    r = Client("deviceid " + Quote(kTlsUnpinned));
    EXPECT_EQ(1, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has("0xFF020001 NO_CONNECT_INFO")) << r.output;
}

TEST_F(IppPrinterTls, StalledOrGarbledHandshakesAnswerWithinTheTimeouts) {
    EXPECT_EQ(0, Client("status " + Quote(kTlsSpooled)).exitCode);  // the address is cached from here on
    Sleep(1500);  // the kept connection is closed: the next request shakes hands anew
    ASSERT_TRUE(m_farm.Pause("tls1"));
    // The paused printer's kernel still takes the connection; the hello gets no answer.
    ULONGLONG start = GetTickCount64();
    ClientRun r = Client("status " + Quote(kTlsSpooled));
    EXPECT_EQ(1, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has("0xFF020001 NO_CONNECT_INFO")) << r.output;
    EXPECT_LT(GetTickCount64() - start, 20000u) << "the handshake waited like a request, not like a connect";
    EXPECT_TRUE(m_farm.Resume("tls1"));

    start = GetTickCount64();
    r = Client("deviceid " + Quote(kTlsGarbage));
    EXPECT_EQ(1, r.exitCode) << r.output;
    EXPECT_TRUE(r.Has("0xFF020001 NO_CONNECT_INFO")) << r.output;
    EXPECT_LT(GetTickCount64() - start, 20000u);
    EXPECT_EQ(0, Client("status " + Quote(kTlsSpooled)).exitCode) << "the printer did not come back";
}

}  // namespace
