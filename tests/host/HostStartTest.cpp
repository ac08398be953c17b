// The host tells whether the device really started: each way a start fails,
// met by a real kqhost process, gives its exit code and its reason.
#include "HostProcess.h"
#include "eKQUtil.h"
#include "ProgramRun.h"
#include "ProviderSetup.h"
#include "TraceFile.h"

#include <gtest/gtest.h>

#include <string>

using namespace kqtest;

namespace {

// Starts real kqhost processes under a chosen provider path and checks exit code, printed reason
// and trace. The fixture holds the registry values and a trace file for each test, and every test
// sets or removes the provider path before it starts a host, since that decides how the start
// ends. RunProgram serves hosts that end by themselves; HostProcess serves those that must stay up
// and take commands.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char kNotStarted[] = "kqhost: the device did not start: its mailbox \"KQReceiver@LocalDevice\" does not exist";

class HostStart : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the trace path is still valid here. The hosts are
    // local to the test bodies and gone by then.
    void TearDown() override { DeleteFileA(trace.Path().c_str()); }
    ScopedProviderPath m_path;  // puts the provider's values back
    TraceFile trace{TraceFile::NewPath("hoststart")};
};

TEST_F(HostStart, NoProviderPathIsToldFromTheTraceOrAsTheLikelyCause) {
    ASSERT_TRUE(m_path.RemoveValue());
    // With a trace file: the device's own lines of this start.
    ProgramRun r = RunProgram("kqhost.exe", "--dll eKQLPDEV.dll", {{KQ_TRACE_ENV_FILE, trace.Path()}});
    EXPECT_EQ(2, r.exitCode) << r.out << r.err;
    // A find result of 0 means the text opens the stream, so this line must come before any
    // explanation. The checks with Has below accept their text anywhere.
    EXPECT_EQ(0u, r.err.find(kNotStarted)) << r.err;
    EXPECT_TRUE(Has(r.err, "kqhost: the trace " + trace.Path() + " says:\r\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "kqhost:   [eKQAPI:eKQLPDEV] CallKQPLPT initialize failed\r\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "stopping (--stay keeps the host running)")) << r.err;
    EXPECT_FALSE(Has(r.out, "host: ready")) << r.out;
    EXPECT_TRUE(Has(r.out, "host: bye")) << "shut down and unloaded on the way out: " << r.out;

    // Without one: what the registry shows.
    r = RunProgram("kqhost.exe", "--dll eKQLPDEV.dll", {{KQ_TRACE_ENV_FILE, ""}});
    EXPECT_EQ(2, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "kqhost:   no port provider: HKLM\\SOFTWARE\\ZARNO\\KQPrinter\\KQProvider\\LPT has no Path "
                           "value")) << r.err;
    EXPECT_TRUE(Has(r.err, "set EKQ_TRACE_FILE=FILE")) << r.err;
}

TEST_F(HostStart, AProviderThatCannotBeLoadedIsNamed) {
    // The value exists but names no file, which must give another reason than the missing value
    // above, with the same exit code 2.
    ASSERT_TRUE(m_path.Set(ExeDir() + "NoSuchProvider.dll"));
    ProgramRun r = RunProgram("kqhost.exe", "--dll eKQLPDEV.dll", {{KQ_TRACE_ENV_FILE, ""}});
    EXPECT_EQ(2, r.exitCode) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "the provider " + ExeDir() + "NoSuchProvider.dll (value Path) cannot be loaded")) << r.err;
}

TEST_F(HostStart, ASecondHostStartsNothingAndTheFirstServesOn) {
    ASSERT_TRUE(m_path.Set(SimProviderPath()));
    HostProcess first;
    // The first host must be up before the second is run, or the second could find no mailbox and
    // become the device itself.
    ASSERT_TRUE(first.Start("--dll eKQLPDEV.dll", trace.Path()));
    ProgramRun second = RunProgram("kqhost.exe", "--dll eKQLPDEV.dll", {{KQ_TRACE_ENV_FILE, trace.Path()}});
    EXPECT_EQ(3, second.exitCode) << second.out << second.err;
    EXPECT_EQ(0u, second.err.find("kqhost: another device is already running: its mailbox \"KQReceiver@LocalDevice\" "
                                  "exists"))
        << second.err;
    EXPECT_TRUE(Has(second.out, "host: not started")) << second.out;
    // Its provider was never started beside the first one's.
    EXPECT_EQ(1u, trace.Count("[KQSD_SERVICECONTROL] start(IN)"));
    // Nor may the refused host shut down on its way out what it never started. The count is taken
    // before first.Stop(), whose own shutdown would otherwise be counted.
    EXPECT_EQ(0u, trace.Count("shutdown(IN)"));

    // The client proves the device still answers, the sim command that the host still reads its
    // input, and the exit code 0 that it ends normally.
    ProgramRun client = RunProgram("kqclient.exe", "status \"LPT Printer A\"");
    EXPECT_EQ(0, client.exitCode) << client.out << client.err;
    EXPECT_EQ("sim: ok", first.Command("sim ping"));
    EXPECT_EQ(0, first.Stop());
}

TEST_F(HostStart, StayKeepsServingCommandsAndTheExitCodeStillTells) {
    ASSERT_TRUE(m_path.RemoveValue());
    HostProcess host;
    // Start succeeds although the device does not: with --stay the host keeps reading commands
    // after the failed start.
    ASSERT_TRUE(host.Start("--dll eKQLPDEV.dll --stay", trace.Path()));
    EXPECT_EQ(0u, host.Command("help").find("host: commands: release NAME, sim TEXT, stats"));
    // With no provider path the simulator was never loaded, so the command is answered with an
    // error instead of ending the host.
    EXPECT_EQ(0u, host.Command("sim ping").find("sim: error the simulated provider KQPLPTSim.dll is not loaded"));
    EXPECT_EQ(0u, host.Command("release").find("host: error release needs the name of a client module"));
    EXPECT_EQ(0u, host.Command("frob").find("host: error unknown command frob (commands: release NAME"));
    // The failed start is remembered while commands are served and comes out as exit code 2 at the
    // end, where a good run gives 0.
    EXPECT_EQ(2, host.Stop());
}

}  // namespace
