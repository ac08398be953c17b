// The five commands through the command handlers in this process, without
// threads: a stand-in provider and a stand-in for the module's answers.
#include "CallKQPLPT.h"
#include "CommandHandlers.h"
#include "CommandTable.h"
#include "DeviceCommands.h"
#include "RegistSendId.h"
#include "Request.h"
#include "Requests.h"
#include "TraceFile.h"
#include "pAddressOfPrinterName.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kqtest {
namespace {

// Every trace of this process goes to one file, named before the first call.
const std::string g_tracePath = [] {
    // The lambda runs while this file's globals are initialised, ahead of every test body here, so
    // both variables are in the environment before a handler traces its first line. The fixture's
    // m_trace reads the same path back.
    std::string path = TraceFile::NewPath("handlers");
    SetEnvironmentVariableA("EKQ_TRACE_FILE", path.c_str());
    SetEnvironmentVariableA("EKQ_TRACE_MASK", "ffffffff");
    return path;
}();

const std::string kComposite = "\\\\\\WITH_DODEVI\\0:\\";
const char kPrinter[] = "Zephyr Line 7";
const char kAddress[] = "LPT9:";

// One call to Respond, copied. The code is kept unsigned so that it compares directly with the
// ekq::RC_ constants, whose high bits would make a signed value negative.
struct Answered {
    int keep;
    uint32_t requestId;
    uint32_t code;
    std::string data;
};

class AnswerLog final : public kqdev::IAnswers {
public:
    // The bytes are copied into a string because the handler's buffer need not outlive the call. A
    // length of zero or below is stored as empty data.
    void Respond(int keep, uint32_t requestId, int32_t code, const void* data, int length) override {
        m_answers.push_back(
            {keep, requestId, static_cast<uint32_t>(code),
             std::string(static_cast<const char*>(data), length > 0 ? static_cast<size_t>(length) : 0)});
    }
    std::vector<Answered> m_answers;
};

// Answers each call with its scripted result; a connection query that
// succeeds gives one channel and kAddress.
class ScriptedProvider final : public kqdev::IProvider {
public:
    int AddressSize() const override { return 32; }
    // The result is set in every case, but the channel and the address only for a result above 0.
    // With 0 or a negative m_connect the record goes back without either, which is how the tests
    // script a printer that cannot be reached. Channel 7 and mode 3 turn up again in the channel
    // info answer.
    void GetConnectInfo(CRequest* record) override {
        m_calls.push_back(std::string("connect ") + record->PrinterName());
        record->providerReturn = m_connect;
        if (m_connect > 0) {
            ProviderChannel channel{7, 3, 0};
            (void)record->SetChannelInfo(&channel, 1);
            (void)record->SetPAddress(kAddress, AddressSize());
        }
    }
    void DeviceIDRequest(CRequest* record) override { Call("deviceid", record, m_deviceId); }
    void StatusRequest(CRequest* record) override { Call("status", record, m_status); }
    void Send(CRequest* record) override { Call("send", record, m_send); }

    // The defaults script full success: one channel found, device id and status accepted with 0,
    // send accepted with 5. That 5 is expected unchanged as the code of the send's answer.
    int32_t m_connect = 1;
    int32_t m_deviceId = 0;
    int32_t m_status = 0;
    int32_t m_send = 5;
    // Calls in order, each with the name or address it was made with. Tests compare the whole
    // list, so an extra connection query fails them just as a missing one does.
    std::vector<std::string> m_calls;
    uint32_t m_parameter = 0;
    std::string m_data;

private:
    // Shared by the three calls that need an address. The address is logged with the call, or
    // "(none)" if the record has none, so a handler that skips the lookup shows up in m_calls.
    // Null data is stored as an empty string.
    void Call(const char* what, CRequest* record, int32_t result) {
        m_calls.push_back(std::string(what) + " " + (record->PAddress() ? record->PAddress() : "(none)"));
        m_parameter = record->Parameter();
        m_data.assign(reinterpret_cast<const char*>(record->Data()),
                      record->Data() ? static_cast<size_t>(record->DataLength()) : 0);
        record->providerReturn = result;
    }
};

// Counts openings and closings separately: equal counts mean that no path through a handler left
// the window open.
class WindowLog final : public kqdev::ISendWindow {
public:
    void Open(uint32_t requestId) override {
        ++m_opened;
        m_requestId = requestId;
    }
    void Close() override { ++m_closed; }
    int m_opened = 0;
    int m_closed = 0;
    uint32_t m_requestId = 0;
};

// Stands in for the check whether a printer is installed and knows kPrinter alone, so "Nimbus 3"
// is refused although its prefix is right.
KqResult Installed(const char* name) { return std::strcmp(name, kPrinter) == 0 ? KQ_DONE : KQ_FAILED; }

class CommandTableHandlers : public ::testing::Test {
protected:
    TraceFile m_trace{g_tracePath};
    AnswerLog m_answers;
    ScriptedProvider m_provider;
    WindowLog m_window;
    // Held by pointer so that NextCase can replace it with an empty cache; an address learned in
    // one case would otherwise spare the next its connection query.
    std::unique_ptr<CpAddressOfPrinterName> m_cache = std::make_unique<CpAddressOfPrinterName>();
    CRegistSendId m_sendIds;
    // Number of trace lines already in the shared file when the test or case began. Lines before
    // it belong to earlier tests and are skipped by NewTexts.
    size_t m_mark = 0;

    void SetUp() override { m_mark = m_trace.Texts().size(); }
    // Before each case of a table: its own answers, calls, lines and cache.
    void NextCase() {
        // Moves the mark to the present end of the trace. The send ids, the window counts and the
        // provider's scripted results are not reset here, so a test that changes them carries them
        // into its next case.
        SetUp();
        m_answers.m_answers.clear();
        m_provider.m_calls.clear();
        m_cache = std::make_unique<CpAddressOfPrinterName>();
    }

    // One request through a fresh handler object, as MAIN_THREAD runs it.
    void Run(const Bytes& data, uint32_t requestId = 41, kqdev::IProvider* provider = nullptr) {
        // The handler object lives for this one request, while the cache, the send ids and the
        // window belong to the fixture. Whatever one Run leaves in them is seen by the next.
        kqdev::CCommandHandlers handlers(m_answers, provider ? *provider : m_provider, *m_cache, m_sendIds, m_window,
                                         &Installed);
        CRequest record;
        record.requestId = requestId;
        record.commandType = data.size() >= 4 ? ekq::GetU32(data.data()) : 0;
        // A failed ASSERT leaves only this helper, not the calling test; nothing is dispatched
        // then, and the missing answer fails the checks that follow.
        ASSERT_TRUE(record.SetData(data.data(), static_cast<int>(data.size())));
        handlers.Dispatch(&record);
    }
    const Answered& OnlyAnswer() {
        EXPECT_EQ(m_answers.m_answers.size(), 1u);
        static const Answered none{-1, 0, 0, ""};
        return m_answers.m_answers.empty() ? none : m_answers.m_answers.back();
    }
    std::vector<std::string> NewTexts() const {
        std::vector<std::string> t = m_trace.Texts();
        // The mark is limited to the present number of lines, so a trace shorter than before gives
        // an empty list instead of an iterator past the end.
        return std::vector<std::string>(t.begin() + static_cast<long>(std::min(m_mark, t.size())), t.end());
    }
    bool Traced(const std::string& text) const {
        for (const std::string& t : NewTexts())
            if (t.find(text) != std::string::npos) return true;
        return false;
    }
};

// Builds requests the regular builders would not produce. The tail is added as it is, without a
// terminator: {CMD_STATUS, 0} with "A" gives 8 + 1 = 9 bytes. Callers that want a terminated name
// append '\0' themselves.
Bytes WordsThen(std::vector<uint32_t> words, const std::string& tail) {
    Bytes b(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i) ekq::PutU32(b.data() + 4 * i, words[i]);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

TEST(CommandTable, OneRowPerCommandWithItsOwnTexts) {
    for (uint32_t code : {ekq::CMD_RSLVNAME, ekq::CMD_DEVICEID, ekq::CMD_CHANNELINFO, ekq::CMD_STATUS, ekq::CMD_SEND}) {
        const kqdev::CommandRow* row = kqdev::FindCommand(code);
        ASSERT_NE(row, nullptr) << std::hex << code;
        EXPECT_EQ(row->code, code);
        // The row holds the format text, so the placeholder %d is looked for here; the tests that
        // run a command look for the filled-in "[requestId:41]".
        EXPECT_NE(std::strstr(row->entryLine.Get(), "(IN) [requestId:%d]"), nullptr);
        EXPECT_NE(std::strstr(row->exitLine.Get(), "(OUT)"), nullptr);
    }
    EXPECT_EQ(kqdev::FindCommand(0x10030005u), nullptr);
    EXPECT_EQ(kqdev::Command<ekq::CMD_CHANNELINFO>().guard.notLoadedReturn, kqdev::kNoConnectInfo);
    EXPECT_EQ(kqdev::Command<ekq::CMD_SEND>().guard.notLoadedReturn, kqdev::kNotHandedOver);
}

TEST_F(CommandTableHandlers, MainPathsOfTheFiveCommands) {
    struct Case {
        const char* what;
        Bytes data;
        std::vector<std::string> calls;
        // The keep value expected in Respond, or -1 when the handler must not answer at all
        // because the provider accepted the request and its reply comes later.
        int keep;
        std::string answerData;
        std::vector<std::string> traces;
    };
    // The 12 bytes of the provider's one channel entry {7, 3, 0}: 7 at offset 0, 3 at offset 4,
    // low byte first, and zeros elsewhere.
    std::string channelBytes(12, '\0');
    channelBytes[0] = 7;
    channelBytes[4] = 3;
    const std::string name = kPrinter;
    std::vector<Case> cases = {
        {"resolve, name only", Resolve(ekq::RESOLVE_NAME_ONLY, kComposite + name), {}, 0, name + '\0',
         {"EKQCMD_RSLVNAME(IN) [requestId:41]", "[RESOLVE] Printer Found:" + name, "EKQCMD_RSLVNAME(OUT)"}},
        {"resolve and connect", Resolve(ekq::RESOLVE_AND_CONNECT, kComposite + name), {"connect DODevi:" + name}, 0,
         name + '\0', {"[GETCONNECTINFO] success [Code:1, RequestId:41 ]"}},
        {"device id", DeviceId(name), {"connect DODevi:" + name, "deviceid LPT9:"}, -1, "",
         {"EKQCMD_DEVICEID(IN) [requestId:41]", "[DEVICEID] printerName: " + name, "EKQCMD_DEVICEID(OUT)"}},
        {"channel info", ChannelInfo(name), {"connect DODevi:" + name}, 0, channelBytes,
         {"[CHANNEL_INFO] printerName: " + name, "[CHANNELINFO] success [Channel:7,Mode:3]"}},
        {"status", Status(9, name), {"connect DODevi:" + name, "status LPT9:"}, -1, "",
         {"EKQCMD_STATUS(IN) [requestId:41]", "[STATUS] printerName: " + name, "EKQCMD_STATUS(OUT)"}},
        {"send", Send(77, 9, "payload", name), {"connect DODevi:" + name, "send LPT9:"}, 1, "",
         {"[SEND] printerName: " + name, "[SEND] success [Code:5, RequestId:41]", "EKQCMD_SEND(OUT)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NextCase();  // every case asks the provider anew
        Run(c.data);

        EXPECT_EQ(m_provider.m_calls, c.calls);
        if (c.keep < 0) {
            EXPECT_TRUE(m_answers.m_answers.empty()) << "answered by RECEIVE_THREAD, not here";
        } else {
            const Answered& a = OnlyAnswer();
            EXPECT_EQ(a.keep, c.keep);
            EXPECT_EQ(a.requestId, 41u);
            // An accepted send passes on the provider's 5 and channel info its count of 1. Resolve
            // answers RC_OK even when it connected and the provider returned 1.
            EXPECT_EQ(a.code, c.keep == 1 ? 5u : (c.answerData == channelBytes ? 1u : ekq::RC_OK));
            EXPECT_EQ(a.data, c.answerData);
        }
        for (const std::string& t : c.traces) EXPECT_TRUE(Traced(t)) << "no trace " << t;
    }
    // NextCase does not clear these two, so they still hold what the last case, the send, handed
    // over: parameter 9 and the data without the printer name behind it.
    EXPECT_EQ(m_provider.m_parameter, 9u);
    EXPECT_EQ(m_provider.m_data, "payload");
}

TEST_F(CommandTableHandlers, AddressComesFromTheCacheOnceKnown) {
    // No NextCase between the two runs: the status request stores the address in m_cache, and the
    // device id request for the same printer goes straight to the provider. Hence one "connect"
    // for two commands.
    Run(Status(0, kPrinter));
    Run(DeviceId(kPrinter));
    EXPECT_EQ(m_provider.m_calls,
              (std::vector<std::string>{std::string("connect DODevi:") + kPrinter, "status LPT9:", "deviceid LPT9:"}));
    EXPECT_TRUE(Traced("[GET_PADDRESS] get [address:LPT9:]"));
}

TEST_F(CommandTableHandlers, RefusalsAnswerAtOnceWithTheirCode) {
    struct Case {
        const char* what;
        Bytes data;
        // What the provider returns for each of its four calls in this case. A request refused for
        // its own contents gets the successful values, so the refusal cannot come from the
        // provider.
        int32_t connect, deviceId, status, send;
        uint32_t code;
        const char* trace;
    };
    const std::string name = kPrinter;
    // In the send with a length past the data, the length word claims 1000 bytes while only the 14
    // of the terminated name follow. The name of 256 characters is terminated, so it is refused
    // for its length and gets RC_INVALID_PRINTER, not RC_DATA_TOO_SHORT.
    std::vector<Case> cases = {
        {"resolve too short", WordsThen({ekq::CMD_RSLVNAME, 1, 0}, "A"), 1, 0, 0, 5, ekq::RC_DATA_TOO_SHORT,
         "[RESOLVE] Data Not Enough"},
        {"status too short", WordsThen({ekq::CMD_STATUS, 0}, "A"), 1, 0, 0, 5, ekq::RC_DATA_TOO_SHORT,
         "[STATUS] Data Not Enough"},
        {"send too short", Send(1, 0, "x", ""), 1, 0, 0, 5, ekq::RC_DATA_TOO_SHORT, "[SEND] Data Not Enough"},
        {"device id unterminated", WordsThen({ekq::CMD_DEVICEID}, name), 1, 0, 0, 5, ekq::RC_DATA_TOO_SHORT,
         "[DEVICEID] Invalid Request Data"},
        {"channel info unterminated", WordsThen({ekq::CMD_CHANNELINFO}, name), 1, 0, 0, 5, ekq::RC_DATA_TOO_SHORT,
         "[CHANNEL_INFO] Invalid Request Data"},
        {"status name of 256", WordsThen({ekq::CMD_STATUS, 0}, std::string(256, 'n') + '\0'), 1, 0, 0, 5,
         ekq::RC_INVALID_PRINTER, "[STATUS] Invalid Request Data"},
        {"send length past the data", WordsThen({ekq::CMD_SEND, 1, 0, 1000}, name + '\0'), 1, 0, 0, 5,
         ekq::RC_DATA_TOO_SHORT, "[SEND] Invalid Request Data"},
        {"resolve without the prefix", Resolve(1, "Zephyr"), 1, 0, 0, 5, ekq::RC_INVALID_PRINTER,
         "[EXTRACT_PRINTER_NAME] Invalid Printer Name:Zephyr"},
        {"resolve of a printer not installed", Resolve(1, kComposite + "Nimbus 3"), 1, 0, 0, 5,
         ekq::RC_INVALID_PRINTER, "[RESOLVE] Printer Not Found:Nimbus 3"},
        {"resolve, no connection info", Resolve(0, kComposite + name), -2, 0, 0, 5, ekq::RC_NO_CONNECT_INFO,
         "[GETCONNECTINFO] KQPERROR [Code:-2, RequestId:41 ]"},
        {"device id, address not found", DeviceId(name), -3, 0, 0, 5, ekq::RC_PRINTER_ERROR,
         "[DEVICEID] GetpAddress Failed [requestId:41]"},
        {"status, no channel found", Status(0, name), 0, 0, 0, 5, ekq::RC_NO_CONNECT_INFO,
         "[STATUS] GetpAddress Failed [requestId:41]"},
        {"send, address not found", Send(1, 0, "p", name), -1, 0, 0, 5, ekq::RC_INVALID_PRINTER,
         "[SEND] doGetpAddress Failed [requestId:41]"},
        {"channel info refused", ChannelInfo(name), -9, 0, 0, 5, ekq::RC_PORT_ERROR,
         "[CHANNELINFO] KQPERROR [Code:-9, RequestId:41]"},
        {"device id refused", DeviceId(name), 1, -10, 0, 5, ekq::RC_PORT_ERROR_2,
         "[DEVICEID] KQPERROR [Code:-10, RequestId:41]"},
        {"status refused", Status(0, name), 1, 0, -8, 5, ekq::RC_PROVIDER_ERROR_8,
         "[STATUS] KQPERROR [Code,:-8 RequestId:41]"},
        {"send refused", Send(1, 0, "p", name), 1, 0, 0, -6, ekq::RC_PROVIDER_CANCELLED,
         "[SEND] KQPERROR [Code:-6, RequestId:41]"},
        {"unknown command", WordsThen({0x10030005u}, ""), 1, 0, 0, 5, ekq::RC_NOT_SUPPORTED,
         "[MAIN_THREAD] command not support [type:10030005]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NextCase();
        // All four are set in every case because NextCase keeps them; a failure scripted for one
        // case would otherwise reach the next.
        m_provider.m_connect = c.connect;
        m_provider.m_deviceId = c.deviceId;
        m_provider.m_status = c.status;
        m_provider.m_send = c.send;
        Run(c.data);

        const Answered& a = OnlyAnswer();
        EXPECT_EQ(a.keep, 0);
        EXPECT_EQ(a.requestId, 41u);
        EXPECT_EQ(a.code, c.code) << std::hex << "got 0x" << a.code;
        EXPECT_EQ(a.data, "");
        EXPECT_TRUE(Traced(c.trace)) << "no trace " << c.trace;
        uint32_t sendId = 0;
        // The table lives through all cases, so this also catches an id left by an earlier one. It
        // matters most for "send refused", where the provider was asked and no later reply will
        // remove the entry.
        EXPECT_FALSE(m_sendIds.Find(41, &sendId)) << "a send answered at once stays registered";
        EXPECT_EQ(m_window.m_opened, m_window.m_closed);
    }
}

// The real provider caller before it is loaded: what its guards leave on the
// record reaches the module as a failure.
TEST_F(CommandTableHandlers, ProviderNotLoaded) {
    CCallKQPLPT unloaded;
    kqdev::CProviderCalls calls(unloaded);
    struct Case {
        const char* what;
        Bytes data;
        bool asksForConnectInfo;  // the others find no address size first
    };
    std::vector<Case> cases = {
        {"resolve", Resolve(0, kComposite + kPrinter), true},
        {"device id", DeviceId(kPrinter), false},
        {"channel info", ChannelInfo(kPrinter), true},
        {"status", Status(0, kPrinter), false},
        {"send", Send(1, 0, "p", kPrinter), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NextCase();
        Run(c.data, 41, &calls);
        EXPECT_EQ(OnlyAnswer().code, ekq::RC_NO_CONNECT_INFO) << std::hex << "got 0x" << OnlyAnswer().code;
        EXPECT_EQ(Traced("[CCallKQPLPT] GetConnectInfo ERROR provider not loaded [requestId:41]"),
                  c.asksForConnectInfo);
    }
    EXPECT_TRUE(m_provider.m_calls.empty());
}

TEST_F(CommandTableHandlers, SendRegistersItsIdWithinItsWindow) {
    // Request id 43 and send id 77 differ from each other and from the default 41, so a mix-up of
    // the two shows. The scripted 5 accepts the send, which is why the answer has keep 1 and the
    // id stays registered.
    Run(Send(77, 0, "p", kPrinter), 43);
    EXPECT_EQ(m_window.m_opened, 1);
    EXPECT_EQ(m_window.m_closed, 1);
    EXPECT_EQ(m_window.m_requestId, 43u);
    uint32_t sendId = 0;
    ASSERT_TRUE(m_sendIds.Find(43, &sendId)) << "kept for the provider's reply";
    EXPECT_EQ(sendId, 77u);
    EXPECT_EQ(OnlyAnswer().keep, 1);
}

}  // namespace
}  // namespace kqtest
