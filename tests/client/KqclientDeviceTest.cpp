// kqclient.exe against the device running in the service host: the answers
// it prints and the exit codes it gives.
#include "DeviceFixture.h"
#include "Backoff.h"
#include "ProgramRun.h"
#include "ProviderSetup.h"
#include "ScopedRegValue.h"
#include "UniqueHandle.h"

#include <cstdio>
#include <functional>
#include <thread>
#include <string>
#include <vector>

using namespace kqtest;

// The device in its host and a module in this process (DeviceFixture.h).
class KqclientDevice : public DeviceTest {};

namespace {

// Runs the client to its end with the given standard input and no additional environment settings,
// and returns its output and exit code.
ProgramRun Client(const std::string& args, const std::string& input = std::string()) {
    return RunProgram("kqclient.exe", args, {}, input);
}

// A text shorter than the start compares unequal, so no length check is needed.
bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// Looks in both streams, because answers go to standard output and errors to standard error, and
// one case table covers both.
bool Has(const ProgramRun& r, const std::string& text) {
    return r.out.find(text) != std::string::npos || r.err.find(text) != std::string::npos;
}

// Writes the bytes to a file in the temp directory and returns its path; the caller deletes it.
// The process id in the name keeps parallel test runs apart, and the tag keeps files within one
// run apart.
std::string TempFile(const std::string& tag, const std::string& bytes) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    std::string path = std::string(dir) + "kqclient_" + tag + "_" + std::to_string(GetCurrentProcessId()) + ".bin";
    // Binary mode, since text mode would turn each \n into \r\n and change the sizes that the
    // tests count.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

// One run of the client: the simulator's setup before it (or none), the
// arguments, the exit code and texts its output must hold.
struct ClientCase {
    const char* what;
    // Null leaves the simulator as the case before left it.
    const char* simSetup;
    std::string args;
    int exitCode;
    std::vector<std::string> texts;
};

// Runs the cases in order against one device. The simulator is reached through a function argument
// because Sim belongs to the fixture and this is a free function.
void RunClientCases(const std::vector<ClientCase>& cases, const std::function<std::string(const std::string&)>& sim) {
    for (const ClientCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.simSetup) {
            // The simulator has to confirm the setup before the client starts, otherwise the
            // client could get the default answer.
            EXPECT_EQ(sim(c.simSetup), "ok");
        }
        ProgramRun r = Client(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        for (const std::string& text : c.texts) EXPECT_TRUE(Has(r, text)) << text << "\n" << r.out << r.err;
    }
}

}  // namespace

TEST_F(KqclientDevice, ClientPrintsTheAnswersOfAllFiveCommands) {
    // The channel mode 258 in the JSON is 0x0102 in decimal. The status case first arms a
    // three-byte reply, 18 00 7f, and expects just those bytes back as hex.
    RunClientCases(
        {
            {"resolve", nullptr, "resolve \"LPT Printer A\"", 0,
             {"  result       : 0 OK (name resolved)\r\n  name         : LPT Printer A\r\n"}},
            {"channels", nullptr, "--json channels \"LPT Printer A\"", 0,
             {"\"channels\":[{\"channel\":1,\"mode\":258,\"extra\":1},{\"channel\":2,\"mode\":0,\"extra\":0}]"}},
            {"device id", nullptr, "deviceid \"LPT Printer A\"", 0, {"  device id    : MFG:"}},
            {"status", "next status reply 18 00 7f", "--json status \"LPT Printer B\"", 0,
             {"\"outcome\":\"answered\"", "\"bytes\":3,\"hex\":\"18007f\""}},
            // The simulated printer's reply: four bytes, the count it took.
            {"send", nullptr, "send \"LPT Printer A\" --hex \"1b 40\" --send-id 9", 0,
             {"  notification : 4 OK (provider result)\r\n  send id      : 9\r\n  reply        : 4 bytes\r\n"
              "    0000  02 00 00 00 "}},
        },
        [this](const std::string& command) { return Sim(command); });
    // The simulator's record reads: the --arg value (0 when not given), the byte count, then the
    // bytes. It proves that the data reached the provider, beyond what the client printed.
    EXPECT_EQ(Sim("lastsend " + kPrinterA), "0 2 1b 40");
}

TEST_F(KqclientDevice, ClientSendsDataFromAFileOrStandardInput) {
    // The length is given because the data holds a zero byte, at which a plain C string would end.
    std::string bytes("\x1b@ZQ\x00\xff", 6);
    std::string path = TempFile("data", bytes);
    ProgramRun r = Client("send \"LPT Printer A\" --data-file \"" + path + "\"");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Sim("lastsend " + kPrinterA), "0 6 1b 40 5a 51 00 ff");
    DeleteFileA(path.c_str());

    // Binary input: no end-of-line translation, nothing stops at 0x1A.
    r = Client("send \"LPT Printer B\" --arg 3 --data-file -", std::string("a\r\nb\x1a" "c", 6));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The 3 is the value of --arg. All six bytes arrive, with 0d 0a still a pair and the 63 after
    // the 1a.
    EXPECT_EQ(Sim("lastsend " + kPrinterB), "3 6 61 0d 0a 62 1a 63");
}

TEST_F(KqclientDevice, ClientExitCodesTellWhatWentWrong) {
    // The three failures keep separate codes: 1 when the device answered with an error, 3 when no
    // device was reached, and 2 when the printer's answer did not come within the 300 ms.
    RunClientCases(
        {
            {"unknown printer", nullptr, "resolve \"No Such Printer\"", 1,
             {"kqclient: failed: 0xFF010002 INVALID_PRINTER"}},
            {"no device", nullptr, "--device NoSuchDevice status \"LPT Printer A\"", 3, {"is not running"}},
            {"no response", "next status drop", "--timeout 300 status \"LPT Printer A\"", 2, {"no response"}},
        },
        [this](const std::string& command) { return Sim(command); });
}

// The payload limit follows the device's receiver size; these never reach a
// device, so none is started.
TEST(KqclientDeviceLimit, PayloadLimitFollowsReceiverSize) {
    // Changes the receiver size for this test; the scoped object stands for the registry value
    // that the client reads at each start, so every SetDword below applies to the next run.
    ScopedRegValue size("SOFTWARE\\ZARNO\\eKQAPI", "ReceiverSize");
    ASSERT_TRUE(size.SetDword(100));
    // 100 - 16 - ("P" and its terminator) = 82.
    ProgramRun r = Client("--device KqNoSuchDevice send P --text " + std::string(83, 't'));
    // 83 bytes of payload make 16 + 83 + 2 = 101, one more than the receiver takes, and the client
    // refuses before it looks for the device.
    EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
    EXPECT_EQ(ProgramRun::FirstLine(r.err),
              "kqclient: request of 101 bytes is larger than the device takes: the largest payload for this printer "
              "name is 82 bytes (device receiver size 100 bytes, registry value ReceiverSize)");
    r = Client("--device KqNoSuchDevice send P --text " + std::string(82, 't'));
    // With 82 bytes the request is exactly 100 and passes the size check. The run then fails on
    // the absent device, so code 3 is the proof that the limit was not hit.
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;

    r = Client("--device KqNoSuchDevice send P --data-file -", std::string(83, 'i'));
    EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
    // Standard input has no size known beforehand, so the message says more than 82 bytes instead
    // of naming a total.
    EXPECT_TRUE(StartsWith(r.err, "kqclient: more than 82 bytes on standard input is too large: the largest")) << r.err;

    // Raised, a payload far above the old fixed 8192 bytes passes the check.
    ASSERT_TRUE(size.SetDword(200000));
    // 100000 bytes plus 18 for the fixed part and the name are well below 200000, so this run too
    // gets as far as the missing device.
    std::string path = TempFile("large", std::string(100000, 'L'));
    r = Client("--device KqNoSuchDevice send P --data-file \"" + path + "\"");
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    ASSERT_TRUE(size.SetDword(1000));
    // The same file against a receiver of 1000 bytes. With --json the error is an object on
    // standard output, so a script finds it where it reads its results.
    r = Client("--json --device KqNoSuchDevice send P --data-file \"" + path + "\"");
    EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
    EXPECT_TRUE(StartsWith(r.out, "{\"outcome\":\"usage\",\"error\":\"data file of 100000 bytes is too large:")) << r.out;
    DeleteFileA(path.c_str());
}

namespace {

// "Drücker" as the spooler and a command line give it (ANSI) and as the
// outputs show it (UTF-8).
const std::string kDrueckerAnsi = "Dr\xfc" "cker";
// The literal is split because a hex escape takes every hex digit that follows, and the c of
// "cker" is one.
const std::string kDrueckerUtf8 = "Dr\xc3\xbc" "cker";

}  // namespace

TEST_F(KqclientDevice, PrintersListsEachPrinterWithItsPortAndTheDevicesAnswers) {
    // This port is not served by the simulated provider, which gives the list one printer that the
    // device cannot resolve beside the two that it can.
    ASSERT_TRUE(InstallPrinter("Office Copier", "FILE:"));
    ProgramRun r = Client("printers");
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    for (const char* text :
         {"printer \"LPT Printer A\" on LPT1: (driver ZSim Line Driver)\r\n  device       : resolved\r\n"
          "  make         : ZSim\r\n  model        : LPT Printer A\r\n  status       : 4 bytes\r\n",
          "printer \"Office Copier\" on FILE: (driver ZSim Line Driver)\r\n  device       : not resolved: 0x",
          "3 printers, 2 resolved by \"LocalDevice\""})
        EXPECT_TRUE(Has(r, text)) << text << "\n" << r.out;

    r = Client("printers --json");
    // An unresolved printer is a finding of the list and not a failure of the command, so the code
    // stays 0.
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(StartsWith(r.out, "[{\"name\":\"")) << r.out;
    // In JSON "outcome" tells whether the device answered at all and "resolved" what it said; the
    // copier below is answered and still not resolved.
    EXPECT_TRUE(Has(r, "\"name\":\"LPT Printer B\",\"port\":\"LPT1:\",\"driver\":\"ZSim Line Driver\",\"outcome\":\"answered\",\"resolved\":true"))
        << r.out;
    EXPECT_TRUE(Has(r, "\"mfg\":\"ZSim\",\"mdl\":\"LPT Printer B\"")) << r.out;
    EXPECT_TRUE(Has(r, "\"name\":\"Office Copier\",\"port\":\"FILE:\",\"driver\":\"ZSim Line Driver\","
                       "\"outcome\":\"answered\",\"resolved\":false,\"resolve\":{\"code\":"))
        << r.out;
}

TEST_F(KqclientDevice, ANonAsciiPrinterNameIsTheSameNameEverywhere) {
    // The spooler gets the name in ANSI and the configuration file gets it in UTF-8. The test
    // passes only if both spellings are brought together on the way through the device.
    ASSERT_TRUE(InstallPrinter(kDrueckerAnsi, "LPT9:"));
    // The simulator's configuration file is UTF-8, as TOML is.
    const std::string config = TempFile("drucker", "[[printer]]\nname = \"" + kDrueckerUtf8 +
                                                       "\"\naddress = \"LPT9\"\ndevice_id = \"MFG:ZSim;MDL:" +
                                                       kDrueckerUtf8 + " 9;\"\nchannels = [{ channel = 1 }]\n");
    ASSERT_TRUE(SetSimConfigValue(config));
    // The reset comes after the new setting, and the printer list that follows shows that the file
    // has been taken up.
    ASSERT_EQ("ok", Sim("reset"));
    EXPECT_EQ(kDrueckerUtf8 + "=LPT9", Sim("printers")) << "replies are UTF-8, as the host's lines are";

    // The argument goes in as ANSI bytes and has to come out as UTF-8, both in the heading and in
    // the name that the device returns.
    ProgramRun r = Client("resolve \"" + kDrueckerAnsi + "\"");
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(Has(r, "resolve \"" + kDrueckerUtf8 + "\"\r\n  result       : 0 OK (name resolved)\r\n"
                       "  name         : " + kDrueckerUtf8 + "\r\n"))
        << r.out;
    r = Client("--json resolve \"" + kDrueckerAnsi + "\"");
    EXPECT_TRUE(Has(r, "\"printer\":\"" + kDrueckerUtf8 + "\"")) << r.out;
    EXPECT_TRUE(Has(r, "\"name\":\"" + kDrueckerUtf8 + "\"")) << r.out;

    ASSERT_EQ("ok", Sim("next status reply 18 00"));
    r = Client("status \"" + kDrueckerAnsi + "\"");
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(Has(r, "status \"" + kDrueckerUtf8 + "\"\r\n  result       : 2 OK")) << r.out;
    // Armed again because a "next" reply is meant for a single status request, and the text run
    // above has used the first one.
    ASSERT_EQ("ok", Sim("next status reply 18 00"));
    r = Client("status --json \"" + kDrueckerAnsi + "\"");
    EXPECT_EQ(0, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(Has(r, "\"printer\":\"" + kDrueckerUtf8 + "\"")) << r.out;
    EXPECT_TRUE(Has(r, "\"bytes\":2,\"hex\":\"1800\"")) << r.out;
    // The simulator is asked under the UTF-8 name, so a recorded request here means that the
    // client's ANSI name led to the same printer.
    EXPECT_EQ(Sim("laststatus " + kDrueckerUtf8), "0");

    r = Client("printers");
    EXPECT_TRUE(Has(r, "printer \"" + kDrueckerUtf8 + "\" on LPT9: (driver ZSim Line Driver)\r\n  device       : resolved"
                       "\r\n  make         : ZSim\r\n  model        : " + kDrueckerUtf8 + " 9\r\n"))
        << r.out;

    // A printer the host adds from its (UTF-8) input is found by the client's
    // (ANSI) name; having no channels, it gives no connection.
    const std::string counterUtf8 = "Z\xc3\xa4hler", counterAnsi = "Z\xe4hler";
    ASSERT_TRUE(InstallPrinter(counterAnsi, "LPT8:"));
    ASSERT_EQ("ok", Sim("printer LPT8 " + counterUtf8));
    r = Client("resolve \"" + counterAnsi + "\"");
    // The connect count is what matters: it is 1 only if the name was matched and the provider was
    // asked. The client's exit code is left unchecked because the resolve cannot succeed without
    // channels.
    EXPECT_EQ("1", Sim("count connect " + counterUtf8)) << r.out;
    remove(config.c_str());
}

// Ctrl+C while kqclient waits: under Wine through the event the client also
// watches, since no console control event reaches a program without a console.
TEST_F(KqclientDevice, AnInterruptedWaitEndsWith130AndSaysSo) {
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        // The process id makes the event name unique, and the client learns it through its
        // environment.
        const std::string name = "kqclient-interrupt-test-" + std::to_string(GetCurrentProcessId());
        kq::UniqueKernelHandle interrupt(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
        ASSERT_TRUE(interrupt);
        // The delay and the client's own timeout are both 60 seconds, so neither can end the wait
        // within the 20 seconds allowed below.
        ASSERT_EQ("ok", Sim("next status delay 60000"));
        // The count is taken before the client starts; the loop below waits for it to move.
        const long before = SimCount("status");
        ProgramRun r;
        // RunProgram blocks until the client ends, so it needs its own thread. That thread writes
        // r, which is read here only after the join.
        std::thread client([&] {
            r = RunProgram("kqclient.exe", std::string(json ? "--json " : "") + "--timeout 60000 status \"LPT Printer B\"",
                           {{"KQCLIENT_INTERRUPT_EVENT", name}});
        });
        CBackoff backoff(10, 100);
        // Waits up to 30 seconds until the request has reached the provider, so that the interrupt
        // meets a client that is really waiting. The unsigned subtraction stays right when the
        // tick count wraps.
        for (DWORD start = GetTickCount(); GetTickCount() - start < 30000 && SimCount("status") == before;)
            Sleep(backoff.Next());
        // An EXPECT and not an ASSERT: returning here would destroy a thread that has not been
        // joined, which ends the whole test program.
        EXPECT_EQ(before + 1, SimCount("status")) << "the client never asked";
        const DWORD asked = GetTickCount();
        SetEvent(interrupt.Get());
        client.join();
        EXPECT_LT(GetTickCount() - asked, 20000u) << "the wait did not end";
        // 130 follows the shell convention of 128 plus the signal number, 2 for an interrupt.
        EXPECT_EQ(130, r.exitCode) << r.out << r.err;
        EXPECT_TRUE(Has(r, "kqclient: interrupted")) << r.err;
        // The message on standard error is the same in both forms; only the outcome on standard
        // output depends on --json.
        if (json)
            EXPECT_TRUE(Has(r, "\"outcome\":\"interrupted\"")) << r.out;
        else
            EXPECT_TRUE(Has(r, "  outcome      : interrupted")) << r.out;
    }
}
