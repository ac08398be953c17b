// kqhost's command line and the command line it installs as a service.
#include "HostArgs.h"

#include <gtest/gtest.h>

namespace {

// Feeds argument lists straight to ParseHostArgs and paths to ServiceCommandLine, with no process
// or service involved. Each table row gives the arguments, whether they parse, and the mode and
// DLL path expected. The two functions meet in the "service --dll" form: one test parses it, the
// other checks that it is what gets installed.
TEST(HostArgs, ModesAndTheirOptions) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        HostMode mode;
        std::string dll;
    } cases[] = {
        {{}, true, HostMode::Console, ""},
        {{"--dll", "x.dll", "--stop-event", "E", "--no-stdin"}, true, HostMode::Console, "x.dll"},
        {{"install"}, true, HostMode::Install, ""},
        {{"install", "--dll", "C:\\p q\\d.dll", "--account", "localsystem"}, true, HostMode::Install, "C:\\p q\\d.dll"},
        {{"uninstall"}, true, HostMode::Uninstall, ""},
        {{"service", "--dll", "d.dll"}, true, HostMode::Service, "d.dll"},
        // Options of one mode are refused in another.
        {{"uninstall", "--dll", "d.dll"}, false, HostMode::Console, ""},
        {{"service", "--no-stdin"}, false, HostMode::Console, ""},
        {{"install", "--stop-event", "E"}, false, HostMode::Console, ""},
        {{"--account", "localservice"}, false, HostMode::Console, ""},
        {{"install", "--account", "administrator"}, false, HostMode::Console, ""},
        {{"install", "--dll"}, false, HostMode::Console, ""},
        {{"install", "--dll", ""}, false, HostMode::Console, ""},
        {{"service", "install"}, false, HostMode::Console, ""},
        {{"bogus"}, false, HostMode::Console, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        // Brackets make an empty argument visible in a failure message: install, --dll and ""
        // print as [install][--dll][].
        for (const std::string& a : c.args) line += "[" + a + "]";
        HostOptions o;
        std::string error;
        EXPECT_EQ(c.ok, ParseHostArgs(c.args, &o, &error)) << line;
        // A refused row must give a reason, and its results are not looked at. The mode and dll
        // columns of such rows are therefore only fillers.
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << line;
            continue;
        }
        EXPECT_EQ(c.mode, o.mode) << line;
        EXPECT_EQ(c.dll, o.dll) << line;
    }
    // Fresh options, so the account checked below is the default and not something left by a table
    // row.
    HostOptions o;
    std::string error;
    ASSERT_TRUE(ParseHostArgs({"install"}, &o, &error));
    EXPECT_EQ(ServiceAccount::LocalService, o.account) << "the least account unless asked";
    ASSERT_TRUE(ParseHostArgs({"--stop-event", "E", "--no-stdin"}, &o, &error));
    EXPECT_EQ("E", o.stopEvent);
    EXPECT_FALSE(o.useStdin);
}

TEST(HostArgs, ServiceCommandLineQuotesBothPaths) {
    std::string line;
    ASSERT_TRUE(ServiceCommandLine("C:\\Program Files (x86)\\ZARNO\\kqhost.exe",
                                   "C:\\Program Files (x86)\\ZARNO\\eKQLPDEV.dll", &line));
    EXPECT_EQ("\"C:\\Program Files (x86)\\ZARNO\\kqhost.exe\" service --dll "
              "\"C:\\Program Files (x86)\\ZARNO\\eKQLPDEV.dll\"",
              line);
    // What a quote or a closing backslash would turn into another command line.
    for (const auto& bad : {std::make_pair("C:\\a\"b\\kqhost.exe", "C:\\d.dll"), std::make_pair("C:\\kqhost.exe", "C:\\d\\"),
                            std::make_pair("", "C:\\d.dll"), std::make_pair("C:\\kqhost.exe", "")}) {
        // A marker value shows whether a refused call touched the output: the caller's string must
        // come back as it was, not emptied or half built.
        line = "unchanged";
        EXPECT_FALSE(ServiceCommandLine(bad.first, bad.second, &line)) << bad.first << " " << bad.second;
        EXPECT_EQ("unchanged", line);
    }
}

} // namespace
