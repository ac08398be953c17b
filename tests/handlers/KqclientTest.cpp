// kqclient.exe against the device running in the service host: the answers
// it prints and the exit codes it gives.
#include "DeviceFixture.h"

using namespace kqtest;

namespace {

struct ClientRun {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

ClientRun Client(const std::string& args) {
    ClientRun r;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return r;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi = {};
    std::string exe = ExeDir() + "kqclient.exe";
    std::string cmd = "\"" + exe + "\" " + args;
    BOOL ok = CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, ExeDir().c_str(), &si, &pi);
    CloseHandle(writeEnd);
    if (!ok) {
        CloseHandle(readEnd);
        return r;
    }
    char buf[4096];
    DWORD got;
    while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got) r.output.append(buf, got);
    CloseHandle(readEnd);
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        r.exitCode = static_cast<int>(code);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return r;
}

bool Has(const ClientRun& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

}  // namespace

TEST_F(DeviceTest, ClientPrintsTheAnswersOfAllFiveCommands) {
    ClientRun r = Client("resolve \"LPT Printer A\"");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r, "name         : LPT Printer A")) << r.output;

    r = Client("--json channels \"LPT Printer A\"");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r, "\"channels\":[{\"channel\":1,\"mode\":258,\"extra\":1},{\"channel\":2,\"mode\":0,\"extra\":0}]"))
        << r.output;

    r = Client("deviceid \"LPT Printer A\"");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r, "response     : ")) << r.output;

    ASSERT_EQ(Sim("next status reply 18 00 7f"), "ok");
    r = Client("--json status \"LPT Printer B\"");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r, "\"outcome\":\"answered\"")) << r.output;

    r = Client("send \"LPT Printer A\" --hex \"1b 40\" --send-id 9");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Has(r, "notification : ")) << r.output;
    EXPECT_TRUE(Has(r, "send id      : 9")) << r.output;
    EXPECT_EQ(Sim("lastsend " + kPrinterA), "0 2 1b 40");
}

TEST_F(DeviceTest, ClientExitCodesTellWhatWentWrong) {
    ClientRun r = Client("resolve \"No Such Printer\"");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Has(r, "0xFF010002 INVALID_PRINTER")) << r.output;

    r = Client("--device NoSuchDevice status \"LPT Printer A\"");
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_TRUE(Has(r, "is not running")) << r.output;

    ASSERT_EQ(Sim("next status drop"), "ok");
    r = Client("--timeout 300 status \"LPT Printer A\"");
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_TRUE(Has(r, "no response")) << r.output;

    r = Client("status");
    EXPECT_EQ(r.exitCode, 4) << r.output;
    EXPECT_TRUE(Has(r, "needs a printer name")) << r.output;
}
