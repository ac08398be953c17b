// kqhost as a Windows service under the service manager: installed, started,
// serving a client module, stopped and removed, each step by a real process.
#include "EventLog.h"
#include "Backoff.h"
#include "HostArgs.h"
#include "HostProcess.h"
#include "ProgramRun.h"
#include "ProviderSetup.h"
#include "RegistryOpen.h"
#include "ScHandle.h"
#include "ServiceDevice.h"
#include "ServiceNames.h"

#include <gtest/gtest.h>

#include <string>

using namespace kqhost;
using namespace kqtest;

namespace {

// Upper bound for one wait, be it for a service state or for the end of the host process.
const DWORD kStateWaitMs = 30000;

// Inside this namespace the plain name means this struct and hides kqtest::ProgramRun, which keeps
// the two streams apart. The -1 stands until a program has run.
struct ProgramRun {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Runs a program of this folder to its end.
ProgramRun RunProgram(const std::string& program, const std::string& args) {
    kqtest::ProgramRun run = kqtest::RunMerged(program, args);
    return ProgramRun{run.exitCode, run.out};
}

// A plain substring search, so the expected text may be any part of a line.
bool Has(const ProgramRun& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

// Fixture for tests that work on the one real service of this machine. Its name is shared by the
// whole system, so two of these tests cannot run at the same time. Installing and removing go
// through kqhost.exe as an administrator would do it; the handles held here serve to start, stop
// and query.
class Service : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_manager.Get()) << GetLastError();
        RunProgram("kqhost.exe", "uninstall");  // whatever an earlier run left behind
    }
    // Removed whatever happened, so no service outlives the test.
    void TearDown() override { RunProgram("kqhost.exe", "uninstall"); }

    // Keeps the handle in m_service and lends it to the caller, who must not close it. Null means
    // the service could not be opened, so callers assert on the result. The rights cover what the
    // tests do with the handle; deleting is left to kqhost.exe.
    SC_HANDLE Open() {
        m_service = ScHandle(OpenServiceA(m_manager.Get(), KQHOST_SERVICE_NAME,
                                          SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
        return m_service.Get();
    }

    // The status once the service is in state, or after the wait (state differs).
    SERVICE_STATUS_PROCESS WaitState(DWORD state) {
        // Zero is no service state, so if the first query fails, the caller's comparison with the
        // wanted state fails as well.
        SERVICE_STATUS_PROCESS s = {};
        const ULONGLONG begin = GetTickCount64();
        // The limit is on elapsed time and not on the number of rounds, because the pauses between
        // queries come from the backoff.
        for (CBackoff backoff(20, 100); GetTickCount64() - begin < kStateWaitMs;) {
            DWORD needed = 0;
            // A failed query ends the wait at once and hands back what was last read.
            if (!QueryServiceStatusEx(m_service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s,
                                      &needed))
                break;
            if (s.dwCurrentState == state) break;
            Sleep(backoff.Next());
        }
        return s;
    }

    // Opened while the fixture is constructed, hence the check in SetUp. Connecting is enough
    // here, as the service is created by the kqhost.exe process with rights of its own.
    ScHandle m_manager{OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT)};
    ScHandle m_service;
};

// The whole life of the service in one pass. Later steps build on earlier ones, so the steps
// without which the rest makes no sense use ASSERT.
TEST_F(Service, InstallStartServeStopUninstall) {
    // Both guards last until the test body ends, so the printer the client asks for and the
    // simulated provider are in place for as long as the service runs.
    ScopedPrinters printers({"LPT Printer A", "LPT Printer B"});
    ScopedProviderPath path(SimProviderPath());

    ProgramRun r = RunProgram("kqhost.exe", "install --dll eKQLPDEV.dll");
    ASSERT_EQ(0, r.exitCode) << r.output;
    ASSERT_TRUE(Open()) << GetLastError();

    // Stored with both paths whole and quoted, to run as LocalService on demand.
    DWORD needed = 0;
    // This call is meant to fail: with no buffer it just reports in needed how many bytes the
    // configuration takes.
    QueryServiceConfigA(m_service.Get(), nullptr, 0, &needed);
    // At least one byte keeps data() a usable pointer if no size came back. The strings of the
    // configuration lie in this same buffer, so config is good just as long as the buffer is
    // neither resized nor destroyed.
    std::vector<BYTE> buffer(needed ? needed : 1);
    QUERY_SERVICE_CONFIGA* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigA(m_service.Get(), config, needed, &needed)) << GetLastError();
    // The library was given as a bare file name and must be stored with its folder, because a
    // service does not start in the folder of its program. The quotes keep a folder with spaces in
    // one piece.
    EXPECT_EQ("\"" + ExeDir() + "kqhost.exe\" service --dll \"" + ExeDir() + "eKQLPDEV.dll\"",
              std::string(config->lpBinaryPathName));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), config->dwStartType);
    EXPECT_STREQ(KQHOST_SERVICE_DISPLAY, config->lpDisplayName);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), config->dwServiceType);
    EXPECT_STREQ("NT AUTHORITY\\LocalService", config->lpServiceStartName);

    ASSERT_TRUE(StartServiceA(m_service.Get(), 0, nullptr)) << GetLastError();
    SERVICE_STATUS_PROCESS s = WaitState(SERVICE_RUNNING);
    ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), s.dwCurrentState);
    // An exact match: a service that also accepted pause would fail here.
    EXPECT_EQ(static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN), s.dwControlsAccepted);
    // Opened while the service runs, because a stopped service no longer reports a process id. The
    // open handle also keeps the exit code readable after the process has ended.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, s.dwProcessId);
    ASSERT_NE(nullptr, process);

    r = RunProgram("kqclient.exe", "--json channels \"LPT Printer A\"");
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(Has(r, "\"channels\":[{\"channel\":1,")) << r.output;

    SERVICE_STATUS stop = {};
    // Success means that the stop request was delivered, not that the service has stopped, hence
    // the wait that follows.
    ASSERT_TRUE(ControlService(m_service.Get(), SERVICE_CONTROL_STOP, &stop)) << GetLastError();
    s = WaitState(SERVICE_STOPPED);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), s.dwCurrentState);
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR), s.dwWin32ExitCode);
    // The host process ends cleanly, and with it the device.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, kStateWaitMs));
    // If the exit code cannot be read, 99 stays and the check for 0 fails.
    DWORD code = 99;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    EXPECT_EQ(0u, code);
    r = RunProgram("kqclient.exe", "--timeout 2000 channels \"LPT Printer A\"");
    EXPECT_EQ(3, r.exitCode) << "device not running: " << r.output;

    // Our own handle has to go first. With it open, the service would merely be marked for
    // deletion and could still be found by the OpenServiceA below.
    m_service = ScHandle();
    r = RunProgram("kqhost.exe", "uninstall");
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(nullptr, OpenServiceA(m_manager.Get(), KQHOST_SERVICE_NAME, SERVICE_QUERY_STATUS));
    // Reads the error of the OpenServiceA just above, so no other Windows call belongs between the
    // two.
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST), GetLastError());
}

// Install accepts this library because the file exists; the missing export shows when the service
// starts. The load error then becomes the Windows exit code of the service itself, not a
// service-specific one.
TEST_F(Service, DeviceThatCannotBeLoadedStopsTheServiceWithTheLoadError) {
    // A library without the device's export.
    ProgramRun r = RunProgram("kqhost.exe", "install --dll eKQUtil.dll");
    ASSERT_EQ(0, r.exitCode) << r.output;
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StartServiceA(m_service.Get(), 0, nullptr)) << GetLastError();
    // A successful StartServiceA leaves the service start pending, so the STOPPED seen here comes
    // from this start and not from the time before it.
    SERVICE_STATUS_PROCESS s = WaitState(SERVICE_STOPPED);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), s.dwCurrentState);
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), s.dwWin32ExitCode);
}

// Here the library loads but the device finds no provider path. No Windows error describes that,
// so the service reports ERROR_SERVICE_SPECIFIC_ERROR and puts the host's own code beside it.
TEST_F(Service, DeviceThatDoesNotStartStopsTheServiceWithItsCode) {
    ScopedProviderPath path;
    ASSERT_TRUE(path.RemoveValue());
    ASSERT_EQ(0, RunProgram("kqhost.exe", "install").exitCode);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StartServiceA(m_service.Get(), 0, nullptr)) << GetLastError();
    SERVICE_STATUS_PROCESS s = WaitState(SERVICE_STOPPED);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), s.dwCurrentState);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR), s.dwWin32ExitCode);
    EXPECT_EQ(static_cast<DWORD>(HOST_EXIT_NOT_STARTED), s.dwServiceSpecificExitCode);
}

// Uninstall has to stop the service itself, and must succeed although this test still holds a
// handle to it.
TEST_F(Service, UninstallStopsARunningServiceFirst) {
    ScopedProviderPath path(SimProviderPath());
    ASSERT_EQ(0, RunProgram("kqhost.exe", "install").exitCode);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StartServiceA(m_service.Get(), 0, nullptr)) << GetLastError();
    ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), WaitState(SERVICE_RUNNING).dwCurrentState);
    ProgramRun r = RunProgram("kqhost.exe", "uninstall");
    EXPECT_EQ(0, r.exitCode) << r.output;
    // The handle is kept until after this query: through it the status of the deleted service can
    // still be read, while a new open might find nothing.
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), WaitState(SERVICE_STOPPED).dwCurrentState);
    m_service = ScHandle();
    EXPECT_EQ(nullptr, OpenServiceA(m_manager.Get(), KQHOST_SERVICE_NAME, SERVICE_QUERY_STATUS));
}

// What each command answers in each state of the service, in the order an
// administrator meets them: the exit code and a line of what it printed.
TEST_F(Service, CommandsTellTheStateAndAreSafeToRepeat) {
    ScopedPrinters printers({"LPT Printer A"});
    ScopedProviderPath path(SimProviderPath());
    // The rows are one script and cannot be reordered, as a row relies on the state the rows
    // before it left. For example, "install --start auto" is followed by a plain "install", which
    // puts the start type back to its default; the later status row therefore expects demand and
    // not auto. Commands with nothing left to do answer 0, but start, stop and status on a missing
    // service answer HOST_EXIT_NOT_INSTALLED.
    struct Row {
        const char* args;
        int exitCode;
        const char* says;
    } rows[] = {
        {"uninstall", 0, "kqhost: service eKQLocalDevice is not installed; nothing to remove"},
        {"status", HOST_EXIT_NOT_INSTALLED, "kqhost: service eKQLocalDevice is not installed (kqhost install)"},
        {"start", HOST_EXIT_NOT_INSTALLED, "is not installed"},
        {"stop", HOST_EXIT_NOT_INSTALLED, "is not installed"},
        {"install --start auto", 0, "kqhost: installed service eKQLocalDevice as NT AUTHORITY\\LocalService, start auto"},
        {"install", 0, "kqhost: service eKQLocalDevice was already installed; its settings are updated"},
        {"status", HOST_EXIT_NOT_STARTED, "kqhost: service eKQLocalDevice: STOPPED (state 1)"},
        {"stop", 0, "kqhost: service eKQLocalDevice is not running; nothing to stop"},
        {"start", 0, "kqhost: service eKQLocalDevice: RUNNING (state 4), process id "},
        {"start", 0, "kqhost: service eKQLocalDevice is already running; nothing to start"},
        {"status", 0, "START_TYPE        : demand (DEMAND_START)"},
        {"install", 0, "it is running: the new settings apply from its next start"},
        {"stop", 0, "kqhost: service eKQLocalDevice: STOPPED (state 1)"},
        {"stop", 0, "WIN32_EXIT_CODE   : 0 (0x0)"},
        {"uninstall", 0, "kqhost: uninstalled service eKQLocalDevice"},
        {"uninstall", 0, "is not installed; nothing to remove"},
    };
    // EXPECT lets the script run to its end, so one wrong row can make later rows fail too; look
    // at the first failure.
    for (const Row& row : rows) {
        ProgramRun r = RunProgram("kqhost.exe", row.args);
        EXPECT_EQ(row.exitCode, r.exitCode) << row.args << "\n" << r.output;
        EXPECT_TRUE(Has(r, row.says)) << row.args << "\n" << r.output;
    }
}

// Follows the event source from install to uninstall, with a failing start in between.
TEST_F(Service, AStartThatFailsIsTheCodesOfTheServiceAndItsEventSourceIsRegistered) {
    ScopedProviderPath path;
    ASSERT_TRUE(path.RemoveValue());
    ASSERT_EQ(0, RunProgram("kqhost.exe", "install").exitCode);
    kq::UniqueRegistryKey source = kq::OpenRegistryKey(HKEY_LOCAL_MACHINE, kEventSourceKey, KEY_QUERY_VALUE);
    ASSERT_TRUE(source) << "no event source " << kEventSourceKey;
    char file[MAX_PATH] = {};
    // One byte is held back because a registry string may be stored without its closing zero; the
    // zeroed last byte then ends the text.
    DWORD size = sizeof file - 1, type = 0;
    ASSERT_EQ(ERROR_SUCCESS,
              RegQueryValueExA(source.Get(), "EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(file), &size));
    // The query returns the stored text unexpanded, so the comparison below also shows that the
    // full path was written and no variable.
    EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), type);
    EXPECT_EQ(ExeDir() + "kqhost.exe", std::string(file));
    // Closed before uninstall deletes the key, since a deleted registry key lives on until its
    // last handle is closed.
    source.Reset();

    // Unlike StartServiceA, this command waits for the outcome and answers with it, so a failed
    // start is known from the exit code alone.
    ProgramRun r = RunProgram("kqhost.exe", "start");
    EXPECT_EQ(HOST_EXIT_NOT_STARTED, r.exitCode) << r.output;
    EXPECT_TRUE(Has(r, "WIN32_EXIT_CODE   : 1066 (0x42a)")) << r.output;
    EXPECT_TRUE(Has(r, "SERVICE_EXIT_CODE : 2 (0x2): the device did not start")) << r.output;
    EXPECT_TRUE(Has(r, "the Application event log (source eKQLocalDevice)")) << r.output;
    // Status gives this code for a service that was merely installed as well; it is the output of
    // start above that proves the failure.
    r = RunProgram("kqhost.exe", "status");
    EXPECT_EQ(HOST_EXIT_NOT_STARTED, r.exitCode) << r.output;

    ASSERT_EQ(0, RunProgram("kqhost.exe", "uninstall").exitCode);
    EXPECT_FALSE(kq::OpenRegistryKey(HKEY_LOCAL_MACHINE, kEventSourceKey, KEY_QUERY_VALUE)) << "left behind";
}

// Three installs without an uninstall between them: the second is refused for its arguments, and
// the third changes the account of the service the first one created.
TEST_F(Service, InstallTakesTheVirtualAccountAndANamedOnesPasswordOnlyFromStandardInput) {
    ProgramRun r = RunProgram("kqhost.exe", "install --account \"NT SERVICE\\eKQLocalDevice\" --start auto");
    ASSERT_EQ(0, r.exitCode) << r.output;
    ASSERT_TRUE(Open());
    DWORD needed = 0;
    QueryServiceConfigA(m_service.Get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    QUERY_SERVICE_CONFIGA* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigA(m_service.Get(), config, needed, &needed)) << GetLastError();
    EXPECT_STREQ("NT SERVICE\\eKQLocalDevice", config->lpServiceStartName);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_AUTO_START), config->dwStartType);
    // A password on the command line is no option at all.
    r = RunProgram("kqhost.exe", "install --account .\\printsvc --password s3cret");
    EXPECT_EQ(HOST_EXIT_USAGE, r.exitCode) << r.output;
    // Named in full because the local RunProgram passes no standard input. The line ends in CR LF,
    // and neither character belongs to the password.
    kqtest::ProgramRun named = kqtest::RunProgram("kqhost.exe", "install --account .\\printsvc --password-stdin", {},
                                                  "s3cret\r\n");
    EXPECT_EQ(0, named.exitCode) << named.out << named.err;
    // Both streams are searched, so the password may not be echoed in an error message either.
    EXPECT_EQ(std::string::npos, (named.out + named.err).find("s3cret"));
    m_service = ScHandle();
    ASSERT_TRUE(Open());
    QueryServiceConfigA(m_service.Get(), nullptr, 0, &needed);
    // The new account may need a different size. assign can move the buffer, so config has to be
    // taken from it again.
    buffer.assign(needed ? needed : 1, 0);
    config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigA(m_service.Get(), config, needed, &needed)) << GetLastError();
    EXPECT_STREQ(".\\printsvc", config->lpServiceStartName);
}

// The service writes a failed start to the Application event log. Wine keeps
// no log, so the device work is run here with a reporter that keeps the text.
class KeptEvents : public EventReporter {
public:
    // Answers true, as if the log had taken the event.
    bool Error(const std::string& text) override {
        texts.push_back(text);
        return true;
    }
    // One entry for one reported event, which lets a test count the events as well as read them.
    std::vector<std::string> texts;
};

// Runs the device work in this process, without a service. Two failures are covered: a library
// that lacks the export, and a device that loads but does not come up. The exit codes must match
// those the real service reports in the tests above.
TEST(ServiceEvents, AFailedStartIsOneErrorEventThatSaysWhy) {
    {
        // Declared before the device work, which reports into it, so that it is destroyed after
        // it. The block ends the first device work before the second begins.
        KeptEvents events;
        ServiceDevice work("eKQUtil.dll", events);
        ServiceExit exit = work.Start();
        EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), exit.win32);
        ASSERT_EQ(1u, events.texts.size());
        // Position 0 means that the event begins with this text. Its error 127 is the
        // ERROR_PROC_NOT_FOUND checked above.
        EXPECT_EQ(0u, events.texts[0].find("The service eKQLocalDevice did not start: cannot load the device library "
                                            "eKQUtil.dll: error 127"))
            << events.texts[0];
    }
    ScopedProviderPath path;
    ASSERT_TRUE(path.RemoveValue());
    KeptEvents events;
    ServiceDevice work(ExeDir() + "eKQLPDEV.dll", events);
    ServiceExit exit = work.Start();
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR), exit.win32);
    EXPECT_EQ(static_cast<DWORD>(HOST_EXIT_NOT_STARTED), exit.specific);
    ASSERT_EQ(1u, events.texts.size());
    // CR LF parts the headline from the reasons.
    EXPECT_NE(std::string::npos, events.texts[0].find("did not start.\r\nthe device did not start: its mailbox"))
        << events.texts[0];
    EXPECT_NE(std::string::npos, events.texts[0].find("no port provider")) << events.texts[0];
    work.Stop();
    // The real log takes the event through the registered source's name.
    EXPECT_TRUE(EventLogReporter().Error("kqhost test: an event the tests write"));
}

// Needs no fixture, as none of these commands gets as far as creating a service. The service mode
// works just when the service manager launches the process, so from a console it fails and points
// to install. A library that is not there gives 1, a general failure, whereas a bad account name
// is a usage error.
TEST(ServiceCommands, RefusedWhereTheyCannotWork) {
    ProgramRun r = RunProgram("kqhost.exe", "service");
    EXPECT_EQ(1, r.exitCode) << r.output;
    EXPECT_TRUE(Has(r, "kqhost install")) << r.output;
    r = RunProgram("kqhost.exe", "install --dll no-such-device.dll");
    EXPECT_EQ(1, r.exitCode) << r.output;
    EXPECT_TRUE(Has(r, "no device library")) << r.output;
    r = RunProgram("kqhost.exe", "install --account root");
    EXPECT_EQ(HOST_EXIT_USAGE, r.exitCode) << r.output;
    r = RunProgram("kqhost.exe", "/?");
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(Has(r, "Service host of the printer communication device")) << r.output;
}

} // namespace
