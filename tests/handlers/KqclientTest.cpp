// kqclient.exe against the device running in the service host: the answers
// it prints and the exit codes it gives.
#include "DeviceFixture.h"
#include "ProgramRun.h"
#include "ScopedRegValue.h"

#include <cstdio>

using namespace kqtest;

namespace {

// Runs kqclient.exe as a child process and judges it by its exit code and printed text, while Sim
// scripts the simulated printer beforehand and reads back afterwards what reached it. The
// DeviceTest cases rely on the fixture's device. KqclientLimit names a device that does not exist,
// so a request that passes the size check ends in exit code 3 and one that fails it in 4, with
// nothing sent either way.
ProgramRun Client(const std::string& args, const std::string& input = std::string()) {
    return RunProgram("kqclient.exe", args, {}, input);
}

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

// Looks in both streams, so a test using it does not pin which one carries the text. Where the
// stream matters, the tests read r.out or r.err directly.
bool Has(const ProgramRun& r, const std::string& text) {
    return r.out.find(text) != std::string::npos || r.err.find(text) != std::string::npos;
}

// The process ID keeps test processes running side by side apart; within one process each tag must
// be distinct. Mode "wb" keeps the bytes as given. If the file cannot be opened the path is still
// returned, and the failure shows up in the client's exit code. The caller deletes the file.
std::string TempFile(const std::string& tag, const std::string& bytes) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    std::string path = std::string(dir) + "kqclient_" + tag + "_" + std::to_string(GetCurrentProcessId()) + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

}  // namespace

TEST_F(DeviceTest, ClientPrintsTheAnswersOfAllFiveCommands) {
    ProgramRun r = Client("resolve \"LPT Printer A\"");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r, "  result       : 0 OK (name resolved)\r\n  name         : LPT Printer A\r\n")) << r.out;

    r = Client("--json channels \"LPT Printer A\"");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r, "\"channels\":[{\"channel\":1,\"mode\":258,\"extra\":1},{\"channel\":2,\"mode\":0,\"extra\":0}]"))
        << r.out;

    r = Client("deviceid \"LPT Printer A\"");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r, "  device id    : MFG:")) << r.out;

    // Armed before the client runs, because it scripts the next status request. The zero in the
    // middle shows that the reply is measured by its count: 18 00 7f must come back as 3 bytes,
    // not 1.
    ASSERT_EQ(Sim("next status reply 18 00 7f"), "ok");
    r = Client("--json status \"LPT Printer B\"");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r, "\"outcome\":\"answered\"")) << r.out;
    EXPECT_TRUE(Has(r, "\"bytes\":3,\"hex\":\"18007f\"")) << r.out;

    r = Client("send \"LPT Printer A\" --hex \"1b 40\" --send-id 9");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The simulated printer's reply: four bytes, the count it took.
    EXPECT_TRUE(Has(r, "  notification : 4 OK (provider result)\r\n  send id      : 9\r\n  reply        : 4 bytes\r\n"
                       "    0000  02 00 00 00 "))
        << r.out;
    // The answer gives the send's argument, the byte count and the bytes: no --arg here, so 0,
    // then 2 for 1b 40.
    EXPECT_EQ(Sim("lastsend " + kPrinterA), "0 2 1b 40");
}

TEST_F(DeviceTest, ClientSendsDataFromAFileOrStandardInput) {
    // The length is explicit because the fifth byte is zero; built from the bare literal, the
    // string would end after four bytes.
    std::string bytes("\x1b@ZQ\x00\xff", 6);
    std::string path = TempFile("data", bytes);
    ProgramRun r = Client("send \"LPT Printer A\" --data-file \"" + path + "\"");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(Sim("lastsend " + kPrinterA), "0 6 1b 40 5a 51 00 ff");
    DeleteFileA(path.c_str());

    // Binary input: no end-of-line translation, nothing stops at 0x1A.
    r = Client("send \"LPT Printer B\" --arg 3 --data-file -", std::string("a\r\nb\x1a" "c", 6));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Six bytes: a, CR, LF, b, 0x1A, c. The literal is split before the c because that letter
    // would otherwise be read as a further hex digit of \x1a.
    EXPECT_EQ(Sim("lastsend " + kPrinterB), "3 6 61 0d 0a 62 1a 63");
}

TEST_F(DeviceTest, ClientExitCodesTellWhatWentWrong) {
    ProgramRun r = Client("resolve \"No Such Printer\"");
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r, "kqclient: failed: 0xFF010002 INVALID_PRINTER")) << r.err;

    r = Client("--device NoSuchDevice status \"LPT Printer A\"");
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_TRUE(Has(r, "is not running")) << r.err;

    // The device takes this request but gives no reply, so the short timeout below runs out. That
    // must be told apart from a device that is not running: exit code 2, not 3.
    ASSERT_EQ(Sim("next status drop"), "ok");
    r = Client("--timeout 300 status \"LPT Printer A\"");
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_TRUE(Has(r, "no response")) << r.err;
}

// The payload limit follows the device's receiver size; these never reach a
// device, so none is started.
TEST(KqclientLimit, PayloadLimitFollowsReceiverSize) {
    ScopedRegValue size("SOFTWARE\\ZARNO\\eKQAPI", "ReceiverSize");
    ASSERT_TRUE(size.SetDword(100));
    // 100 - 16 - ("P" and its terminator) = 82.
    ProgramRun r = Client("--device KqNoSuchDevice send P --text " + std::string(83, 't'));
    // The fixed part is 16 + 2 = 18 bytes, so 83 bytes of text make 101, one over the limit of
    // 100.
    EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
    EXPECT_EQ(ProgramRun::FirstLine(r.err),
              "kqclient: request of 101 bytes is larger than the device takes: the largest payload for this printer "
              "name is 82 bytes (device receiver size 100 bytes, registry value ReceiverSize)");
    r = Client("--device KqNoSuchDevice send P --text " + std::string(82, 't'));
    // 82 + 18 = 100 is exactly the receiver size and still allowed, so the client gets as far as
    // looking for the device.
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;

    // The same limit applies to standard input, but the message gives only the limit passed, not a
    // total size.
    r = Client("--device KqNoSuchDevice send P --data-file -", std::string(83, 'i'));
    EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
    EXPECT_TRUE(StartsWith(r.err, "kqclient: more than 82 bytes on standard input is too large: the largest")) << r.err;

    // Raised, a payload far above the old fixed 8192 bytes passes the check.
    ASSERT_TRUE(size.SetDword(200000));
    std::string path = TempFile("large", std::string(100000, 'L'));
    r = Client("--device KqNoSuchDevice send P --data-file \"" + path + "\"");
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    // With 1000 the room left for this name is 982 bytes, so the same file that just passed is now
    // refused.
    ASSERT_TRUE(size.SetDword(1000));
    r = Client("--json --device KqNoSuchDevice send P --data-file \"" + path + "\"");
    EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
    // With --json the error is part of the answer on standard output, so r.out is checked here and
    // not r.err.
    EXPECT_TRUE(StartsWith(r.out, "{\"outcome\":\"usage\",\"error\":\"data file of 100000 bytes is too large:")) << r.out;
    DeleteFileA(path.c_str());
}
