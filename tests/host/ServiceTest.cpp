// kqhost as a Windows service under the service manager: installed, started,
// serving a client module, stopped and removed, each step by a real process.
#include "HostArgs.h"
#include "HostProcess.h"
#include "ProgramRun.h"
#include "ProviderSetup.h"
#include "ScHandle.h"
#include "ServiceNames.h"

#include <gtest/gtest.h>

#include <string>

using namespace kqtest;

namespace {

const DWORD kStateWaitMs = 30000;

struct ProgramRun {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Runs a program of this folder to its end.
ProgramRun RunProgram(const std::string& program, const std::string& args) {
    kqtest::ProgramRun run = kqtest::RunMerged(program, args);
    return ProgramRun{run.exitCode, run.out};
}

bool Has(const ProgramRun& r, const std::string& text) { return r.output.find(text) != std::string::npos; }

class Service : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_manager.Get()) << GetLastError();
        RunProgram("kqhost.exe", "uninstall");  // whatever an earlier run left behind
    }
    // Removed whatever happened, so no service outlives the test.
    void TearDown() override { RunProgram("kqhost.exe", "uninstall"); }

    SC_HANDLE Open() {
        m_service = ScHandle(OpenServiceA(m_manager.Get(), KQHOST_SERVICE_NAME,
                                          SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
        return m_service.Get();
    }

    // The status once the service is in state, or after the wait (state differs).
    SERVICE_STATUS_PROCESS WaitState(DWORD state) {
        SERVICE_STATUS_PROCESS s = {};
        for (DWORD waited = 0; waited < kStateWaitMs; waited += 100) {
            DWORD needed = 0;
            if (!QueryServiceStatusEx(m_service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s,
                                      &needed))
                break;
            if (s.dwCurrentState == state) break;
            Sleep(100);
        }
        return s;
    }

    ScHandle m_manager{OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT)};
    ScHandle m_service;
};

TEST_F(Service, InstallStartServeStopUninstall) {
    ScopedPrinters printers({"LPT Printer A", "LPT Printer B"});
    ScopedProviderPath path(SimProviderPath());

    ProgramRun r = RunProgram("kqhost.exe", "install --dll eKQLPDEV.dll");
    ASSERT_EQ(0, r.exitCode) << r.output;
    ASSERT_TRUE(Open()) << GetLastError();

    // Stored with both paths whole and quoted, to run as LocalService on demand.
    DWORD needed = 0;
    QueryServiceConfigA(m_service.Get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed ? needed : 1);
    QUERY_SERVICE_CONFIGA* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigA(m_service.Get(), config, needed, &needed)) << GetLastError();
    EXPECT_EQ("\"" + ExeDir() + "kqhost.exe\" service --dll \"" + ExeDir() + "eKQLPDEV.dll\"",
              std::string(config->lpBinaryPathName));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), config->dwStartType);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), config->dwServiceType);
    EXPECT_STREQ("NT AUTHORITY\\LocalService", config->lpServiceStartName);

    ASSERT_TRUE(StartServiceA(m_service.Get(), 0, nullptr)) << GetLastError();
    SERVICE_STATUS_PROCESS s = WaitState(SERVICE_RUNNING);
    ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), s.dwCurrentState);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN), s.dwControlsAccepted);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, s.dwProcessId);
    ASSERT_NE(nullptr, process);

    r = RunProgram("kqclient.exe", "--json channels \"LPT Printer A\"");
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_TRUE(Has(r, "\"channels\":[{\"channel\":1,")) << r.output;

    SERVICE_STATUS stop = {};
    ASSERT_TRUE(ControlService(m_service.Get(), SERVICE_CONTROL_STOP, &stop)) << GetLastError();
    s = WaitState(SERVICE_STOPPED);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), s.dwCurrentState);
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR), s.dwWin32ExitCode);
    // The host process ends cleanly, and with it the device.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, kStateWaitMs));
    DWORD code = 99;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    EXPECT_EQ(0u, code);
    r = RunProgram("kqclient.exe", "--timeout 2000 channels \"LPT Printer A\"");
    EXPECT_EQ(3, r.exitCode) << "device not running: " << r.output;

    m_service = ScHandle();
    r = RunProgram("kqhost.exe", "uninstall");
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(nullptr, OpenServiceA(m_manager.Get(), KQHOST_SERVICE_NAME, SERVICE_QUERY_STATUS));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST), GetLastError());
}

TEST_F(Service, DeviceThatCannotBeLoadedStopsTheServiceWithTheLoadError) {
    // A library without the device's export.
    ProgramRun r = RunProgram("kqhost.exe", "install --dll eKQUtil.dll");
    ASSERT_EQ(0, r.exitCode) << r.output;
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StartServiceA(m_service.Get(), 0, nullptr)) << GetLastError();
    SERVICE_STATUS_PROCESS s = WaitState(SERVICE_STOPPED);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), s.dwCurrentState);
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), s.dwWin32ExitCode);
}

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

TEST_F(Service, UninstallStopsARunningServiceFirst) {
    ScopedProviderPath path(SimProviderPath());
    ASSERT_EQ(0, RunProgram("kqhost.exe", "install").exitCode);
    ASSERT_TRUE(Open());
    ASSERT_TRUE(StartServiceA(m_service.Get(), 0, nullptr)) << GetLastError();
    ASSERT_EQ(static_cast<DWORD>(SERVICE_RUNNING), WaitState(SERVICE_RUNNING).dwCurrentState);
    ProgramRun r = RunProgram("kqhost.exe", "uninstall");
    EXPECT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), WaitState(SERVICE_STOPPED).dwCurrentState);
    m_service = ScHandle();
    EXPECT_EQ(nullptr, OpenServiceA(m_manager.Get(), KQHOST_SERVICE_NAME, SERVICE_QUERY_STATUS));
}

TEST(ServiceCommands, RefusedWhereTheyCannotWork) {
    ProgramRun r = RunProgram("kqhost.exe", "service");
    EXPECT_EQ(1, r.exitCode) << r.output;
    EXPECT_TRUE(Has(r, "kqhost install")) << r.output;
    r = RunProgram("kqhost.exe", "install --dll no-such-device.dll");
    EXPECT_EQ(1, r.exitCode) << r.output;
    EXPECT_TRUE(Has(r, "no device library")) << r.output;
    r = RunProgram("kqhost.exe", "install --account root");
    EXPECT_EQ(HOST_EXIT_USAGE, r.exitCode) << r.output;
}

} // namespace
