// A device started again while another process keeps the last one's mailbox
// mutex open: each host in a process of its own, the process that keeps the
// mutex a faultpeer.exe, the client module in this process.
#include "ChildProcess.h"
#include "HostProcess.h"
#include "ProgramRun.h"
#include "ProviderSetup.h"
#include "Requests.h"
#include "TestModule.h"
#include "TraceFile.h"
#include "eKQModule.h"

#include <gtest/gtest.h>

#include <string>

namespace kqtest {
namespace {

const char kPrinterA[] = "LPT Printer A";
const DWORD kWaitMs = 10000;

class Restart : public ::testing::Test {
protected:
    void TearDown() override {
        m_keeper.Kill();
        DeleteFileA(m_trace.Path().c_str());
    }

    bool StartHost(HostProcess& host) { return host.Start("--dll eKQLPDEV.dll", m_trace.Path()); }

    void ExpectServed(const char* when) {
        std::optional<Message> m = m_module.Request(Status(0, kPrinterA), kWaitMs);
        ASSERT_TRUE(m) << "no answer " << when;
        EXPECT_TRUE(ekq::Succeeded(m->Decode().returnCode)) << when << ": " << m->Describe();
    }

    // The first device serves, then ends while the keeper holds on to its
    // mutex or all its mailbox objects (and with hold, takes the mutex).
    void FirstDeviceEndsWithObjectsKept(const char* what, bool hold) {
        HostProcess first;
        ASSERT_TRUE(StartHost(first)) << "the first device did not start";
        ExpectServed("by the first device");
        const std::string said = hold ? "locked" : "kept";
        ASSERT_TRUE(m_keeper.Start("faultpeer.exe",
                                   std::string("keep ") + what + " KQReceiver@LocalDevice " + (hold ? "1" : "0")));
        ASSERT_EQ(m_keeper.WaitLine(said, kWaitMs), said);
        EXPECT_EQ(first.Stop(), 0);
    }

    TraceFile m_trace{TraceFile::NewPath("restart")};
    ScopedPrinters m_printers{{"LPT Printer A", "LPT Printer B"}};
    ScopedProviderPath m_path{SimProviderPath()};
    kqbench::ChildProcess m_keeper;
    TestModule m_module;
};

// Only the handle is kept, as a module between its open and its close keeps
// it: the new device takes the mutex over and serves.
TEST_F(Restart, WithTheLastMutexKeptOpenTheNewDeviceServes) {
    ASSERT_TRUE(m_module.Ok());
    FirstDeviceEndsWithObjectsKept("mutex", false);
    if (HasFatalFailure()) return;
    HostProcess second;
    ASSERT_TRUE(StartHost(second)) << "the new device did not start";
    ExpectServed("by the new device");
    ExpectServed("once more");
    EXPECT_EQ(second.Stop(), 0);
}

// The mutex is held for good: no module could write to a new device, so its
// start fails, and says why where the host shows it. Once the holder is
// gone a device starts again.
TEST_F(Restart, WithTheLastMutexHeldTheStartFailsAndSaysWhy) {
    ASSERT_TRUE(m_module.Ok());
    FirstDeviceEndsWithObjectsKept("mutex", true);
    if (HasFatalFailure()) return;
    ProgramRun r = RunProgram("kqhost.exe", "--dll eKQLPDEV.dll", {{"EKQ_TRACE_FILE", m_trace.Path()}}, "", 60000);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("mailbox KQReceiver@LocalDevice cannot be made: another process holds its lock"),
              std::string::npos)
        << r.err;

    m_keeper.Kill();
    HostProcess third;
    ASSERT_TRUE(StartHost(third)) << "no device started after the holder was gone";
    ExpectServed("once the holder is gone");
    EXPECT_EQ(third.Stop(), 0);
}

// All three objects kept, the section too: a new device cannot tell that
// from a device of the same name that runs, so none starts, and the host
// says why. Once the keeper is gone a device starts again.
TEST_F(Restart, WithTheLastSectionKeptOpenNoDeviceStartsAndTheHostSaysWhy) {
    ASSERT_TRUE(m_module.Ok());
    FirstDeviceEndsWithObjectsKept("mailbox", false);
    if (HasFatalFailure()) return;
    ProgramRun r = RunProgram("kqhost.exe", "--dll eKQLPDEV.dll", {{"EKQ_TRACE_FILE", m_trace.Path()}}, "", 60000);
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("or a process keeps the last one's section open"), std::string::npos) << r.err;

    m_keeper.Kill();
    HostProcess again;
    ASSERT_TRUE(StartHost(again)) << "no device started after the keeper was gone";
    ExpectServed("once the keeper is gone");
    EXPECT_EQ(again.Stop(), 0);
}

}  // namespace
}  // namespace kqtest
