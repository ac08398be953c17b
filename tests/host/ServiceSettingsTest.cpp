// What install asks of the service manager and what status tells, as data.
#include "HostArgs.h"
#include "ServiceSettings.h"

#include <windows.h>

#include <gtest/gtest.h>

using namespace kqhost;

namespace {

// Two tables drive ResolveAccount. An accepted spelling is checked for its kind, the start name it
// resolves to and whether a password has to come with it. Built-in and virtual accounts match
// without regard to case and come back in one fixed spelling, so "localservice" and "NT
// AUTHORITY\LocalService" both give the latter, while a named account keeps the text as typed.
TEST(ServiceSettings, AccountsAsAdministratorsWriteThem) {
    struct Case {
        const char* text;
        ServiceAccount::Kind kind;
        const char* startName;
        bool password;
    } cases[] = {
        {"localservice", ServiceAccount::LocalService, "NT AUTHORITY\\LocalService", false},
        {"NT AUTHORITY\\LocalService", ServiceAccount::LocalService, "NT AUTHORITY\\LocalService", false},
        {"NetworkService", ServiceAccount::NetworkService, "NT AUTHORITY\\NetworkService", false},
        {"LocalSystem", ServiceAccount::LocalSystem, "LocalSystem", false},
        {"nt service\\ekqlocaldevice", ServiceAccount::Virtual, "NT SERVICE\\eKQLocalDevice", false},
        {"CORP\\printsvc", ServiceAccount::Named, "CORP\\printsvc", true},
        {".\\printsvc", ServiceAccount::Named, ".\\printsvc", true},
        {"printsvc@corp.example", ServiceAccount::Named, "printsvc@corp.example", true},
        {"CORP\\kqgmsa$", ServiceAccount::Named, "CORP\\kqgmsa$", false},  // a managed account has no password
    };
    // ASSERT ends the test at the first refused spelling, since the fields of the account mean
    // nothing after a failed resolve.
    for (const Case& c : cases) {
        ServiceAccount a;
        std::string error;
        ASSERT_TRUE(ResolveAccount(c.text, &a, &error)) << c.text << ": " << error;
        EXPECT_EQ(c.kind, a.kind) << c.text;
        EXPECT_EQ(c.startName, a.startName) << c.text;
        EXPECT_EQ(c.password, a.needsPassword) << c.text;
    }
    // Refused are an empty text, a bare word that is no built-in account, an empty part on either
    // side of the separator, two backslashes, the virtual account of another service and a name
    // with a quote in it.
    for (const char* bad : {"", "root", "\\user", "CORP\\", "a\\b\\c", "NT SERVICE\\Spooler", "CORP\\x\"y", "@corp"}) {
        ServiceAccount a;
        std::string error;
        EXPECT_FALSE(ResolveAccount(bad, &a, &error)) << bad;
        // The message has to set the refused text between apostrophes, so that even the empty name
        // shows up in it.
        EXPECT_NE(std::string::npos, error.find('\'')) << bad << ": " << error;
    }
}

// The service manager repeats the last step for further failures, so the third step, which does
// nothing, is what ends the restarts.
TEST(ServiceSettings, RecoveryRestartsTwiceThenRests) {
    Recovery r = DefaultRecovery();
    ASSERT_EQ(3u, r.steps.size());
    EXPECT_TRUE(r.steps[0].restart);
    EXPECT_TRUE(r.steps[1].restart);
    EXPECT_FALSE(r.steps[2].restart);
    // Without this flag the service manager takes the steps just when the process dies without
    // having reported SERVICE_STOPPED.
    EXPECT_TRUE(r.onNonCrashFailures) << "a device that does not start stops the host with a code, not a crash";
    EXPECT_EQ("restart after 5 s, restart after 5 s, nothing (failures counted afresh after 24 h)", DescribeRecovery(r));
}

// Each state as sc names it, with the exit codes beside it.
TEST(ServiceSettings, StatusLinesTellStateProcessAndExitCodes) {
    // Facts left unset keep their defaults, which is why the exit code prints as 0 here.
    ServiceFacts running;
    running.state = SERVICE_RUNNING;
    running.processId = 212;
    running.startType = SERVICE_AUTO_START;
    running.delayed = true;
    running.account = "NT AUTHORITY\\LocalService";
    running.commandLine = "\"C:\\Program Files\\eKQ\\kqhost.exe\" service";
    std::vector<std::string> lines = DescribeService(running);
    ASSERT_EQ(6u, lines.size());
    EXPECT_EQ("service eKQLocalDevice: RUNNING (state 4), process id 212", lines[0]);
    EXPECT_EQ("  WIN32_EXIT_CODE   : 0 (0x0)", lines[1]);
    EXPECT_EQ("  START_TYPE        : delayed (AUTO_START, delayed)", lines[3]);
    EXPECT_EQ("  BINARY_PATH_NAME  : \"C:\\Program Files\\eKQ\\kqhost.exe\" service", lines[5]);

    ServiceFacts failed;
    // Code 1066 (0x42a) tells the reader to look at the service's own code instead, so the line of
    // that code also carries its meaning in words. A stopped service with such a failure gets a
    // seventh line, which points to the event log.
    failed.state = SERVICE_STOPPED;
    failed.win32Exit = ERROR_SERVICE_SPECIFIC_ERROR;
    failed.specificExit = HOST_EXIT_NOT_STARTED;
    failed.startType = SERVICE_DEMAND_START;
    lines = DescribeService(failed);
    ASSERT_EQ(7u, lines.size());
    EXPECT_EQ("service eKQLocalDevice: STOPPED (state 1)", lines[0]);
    EXPECT_EQ("  WIN32_EXIT_CODE   : 1066 (0x42a)", lines[1]);
    EXPECT_EQ("  SERVICE_EXIT_CODE : 2 (0x2): the device did not start (no mailbox after the start)", lines[2]);
    EXPECT_NE(std::string::npos, lines[6].find("Application event log")) << lines[6];

    // The casts give the list one element type, without which its type could not be deduced. 99 is
    // no state Windows knows and must still print, with its number.
    for (uint32_t state : {uint32_t(SERVICE_START_PENDING), uint32_t(SERVICE_STOP_PENDING), uint32_t(SERVICE_PAUSED), 99u}) {
        ServiceFacts f;
        f.state = state;
        EXPECT_NE(std::string::npos, DescribeService(f).front().find(ServiceStateName(state)));
    }
    EXPECT_EQ("UNKNOWN(99)", ServiceStateName(99));
}

}  // namespace
