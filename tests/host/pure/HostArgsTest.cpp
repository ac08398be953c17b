// kqhost's command line and the command line it installs as a service.
#include "HostArgs.h"

#include <gtest/gtest.h>

using namespace kqhost;

namespace {

// A made-up version, so that the version test does not depend on the one being built.
HostParse Parse(const std::vector<std::string>& args, HostOptions* o) { return ParseHostArgs(args, o, "9.8.7"); }

// Without a mode word the host runs as a console program. The word may stand before or after the
// options, and a value may follow its option as the next argument or after an equals sign. An
// empty dll means that none was given.
TEST(HostArgs, ModesAndTheirOptions) {
    struct Case {
        std::vector<std::string> args;
        HostMode mode;
        std::string dll;
    } cases[] = {
        {{}, HostMode::Console, ""},
        {{"--dll", "x.dll", "--stop-event", "E", "--no-stdin", "--stay"}, HostMode::Console, "x.dll"},
        {{"--dll=x.dll"}, HostMode::Console, "x.dll"},
        {{"install"}, HostMode::Install, ""},
        {{"install", "--dll", "C:\\p q\\d.dll", "--account", "localsystem"}, HostMode::Install, "C:\\p q\\d.dll"},
        {{"--dll", "d.dll", "install"}, HostMode::Install, "d.dll"},
        {{"uninstall"}, HostMode::Uninstall, ""},
        {{"service", "--dll", "d.dll"}, HostMode::Service, "d.dll"},
        {{"status"}, HostMode::Status, ""},
        {{"start"}, HostMode::Start, ""},
        {{"stop"}, HostMode::Stop, ""},
        {{"install", "--start", "delayed", "--account", "NT SERVICE\\eKQLocalDevice"}, HostMode::Install, ""},
    };
    for (const Case& c : cases) {
        // Brackets show where one argument ends and the next begins, which matters for values with
        // spaces: [install][--dll][C:\p q\d.dll].
        std::string line;
        for (const std::string& a : c.args) line += "[" + a + "]";
        // Fresh options for each case, so that no value carries over from the case before.
        HostOptions o;
        HostParse r = Parse(c.args, &o);
        ASSERT_EQ(HostParse::Run, r.kind) << line << ": " << r.text;
        EXPECT_EQ(c.mode, o.mode) << line;
        EXPECT_EQ(c.dll, o.dll) << line;
    }
    HostOptions o;
    // With no options at all, install gets the LocalService account and starts on demand.
    ASSERT_EQ(HostParse::Run, Parse({"install"}, &o).kind);
    EXPECT_EQ(ServiceAccount::LocalService, o.account.kind) << "the least account unless asked";
    EXPECT_EQ("NT AUTHORITY\\LocalService", o.account.startName);
    EXPECT_EQ(StartKind::Demand, o.start);
    // The start type is read without regard to case. A named account is accepted here because
    // --password-stdin says where its password comes from; the parser itself reads no password.
    ASSERT_EQ(HostParse::Run, Parse({"install", "--start=AUTO", "--account", "corp\\printsvc", "--password-stdin"}, &o).kind);
    EXPECT_EQ(StartKind::Auto, o.start);
    EXPECT_EQ("corp\\printsvc", o.account.startName);
    EXPECT_TRUE(o.passwordStdin);
    EXPECT_FALSE(o.stay);
    ASSERT_EQ(HostParse::Run, Parse({"--stop-event", "E", "--no-stdin", "--stay"}, &o).kind);
    EXPECT_EQ("E", o.stopEvent);
    // useStdin is the one flag that an option turns off rather than on.
    EXPECT_FALSE(o.useStdin);
    EXPECT_TRUE(o.stay);
}

// Each mistake is one line that names the argument, with the help to read.
TEST(HostArgs, MistakesNameTheArgument) {
    // The hint follows the kind of mistake. Where the arguments do not fit the mode, it leads to
    // the help of that mode: "stop now" gives "kqhost stop --help". An unknown word or option, or
    // a value that cannot be read, leads to the general help. Options given before the mode word
    // are judged by it too, so "--dll d.dll uninstall" fails just like the other order.
    struct Case {
        std::vector<std::string> args;
        std::string error;  // the message starts with this
        std::string hint;
    } cases[] = {
        {{"uninstall", "--dll", "d.dll"}, "--dll is not an option of uninstall", "kqhost uninstall --help"},
        {{"--dll", "d.dll", "uninstall"}, "--dll is not an option of uninstall", "kqhost uninstall --help"},
        {{"service", "--no-stdin"}, "--no-stdin is not an option of service", "kqhost service --help"},
        {{"install", "--stop-event", "E"}, "--stop-event is not an option of install", "kqhost install --help"},
        {{"--stay", "service"}, "--stay is not an option of service", "kqhost service --help"},
        {{"--account", "localservice"}, "unknown option --account", "kqhost --help"},
        {{"install", "--account", "administrator"}, "--account: 'administrator' is not an account", "kqhost --help"},
        {{"install", "--account", "NT SERVICE\\Spooler"}, "--account: 'NT SERVICE\\Spooler' is not this service's virtual account",
         "kqhost --help"},
        {{"install", "--account", ".\\printsvc"}, "the account .\\printsvc needs its password", "kqhost install --help"},
        {{"install", "--password-stdin"}, "--password-stdin is only for a named account", "kqhost install --help"},
        {{"install", "--start", "boot"}, "--start: 'boot' is not a start type: auto, demand or delayed", "kqhost --help"},
        {{"status", "--dll", "d.dll"}, "--dll is not an option of status", "kqhost status --help"},
        {{"stop", "now"}, "unexpected argument 'now' after stop", "kqhost stop --help"},
        {{"install", "--dll"}, "--dll", "kqhost --help"},
        {{"install", "--dll", ""}, "--dll: needs a path", "kqhost --help"},
        {{"service", "install"}, "unexpected argument 'install' after service", "kqhost service --help"},
        {{"bogus"}, "unknown mode 'bogus' (modes: install, uninstall, status, start, stop, service", "kqhost --help"},
        {{"--frob=1"}, "unknown option --frob", "kqhost --help"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += "[" + a + "]";
        HostOptions o;
        // A marker that shows whether a failed parse wrote to the caller's options. It has to
        // survive even where --dll was read correctly before the mistake turned up, as in "--dll
        // d.dll uninstall".
        o.dll = "untouched";
        HostParse r = Parse(c.args, &o);
        EXPECT_EQ(HostParse::Usage, r.kind) << line;
        // Compares the beginning of the message, so its end may be reworded, and a mismatch prints
        // both texts.
        EXPECT_EQ(c.error, r.text.substr(0, c.error.size())) << line;
        EXPECT_EQ(r.text.find('\n'), std::string::npos) << line << ": " << r.text;
        EXPECT_EQ(c.hint, r.hint) << line;
        EXPECT_EQ("untouched", o.dll) << line;
    }
}

// Asking for help or the version is a result of its own kind, neither a run nor a mistake, and the
// text to print comes back in r.text.
TEST(HostArgs, HelpListsTheCommandsItReadsAndVersionIsOneLine) {
    HostOptions o;
    HostParse r = Parse({"--help"}, &o);
    ASSERT_EQ(HostParse::Help, r.kind);
    // Samples from each part of the general help: options, a mode, the commands typed at the
    // running host and the exit codes. A command that is renamed or dropped has to be changed here
    // too.
    for (const char* text : {"--dll PATH", "--stay", "install", "release NAME", "sim TEXT", "stats", "shutdown",
                             "unload", "help", "quit", "4 usage error"})
        EXPECT_NE(r.text.find(text), std::string::npos) << text << "\n" << r.text;
    // Help asked for after a mode word tells of the options of that mode.
    r = Parse({"install", "--help"}, &o);
    ASSERT_EQ(HostParse::Help, r.kind);
    EXPECT_NE(r.text.find("--account"), std::string::npos) << r.text;
    r = Parse({"install", "/?"}, &o);
    ASSERT_EQ(HostParse::Help, r.kind) << "as Windows users ask";
    EXPECT_NE(r.text.find("--start"), std::string::npos) << r.text;
    for (const char* flag : {"--version", "-V"}) {
        r = Parse({flag}, &o);
        ASSERT_EQ(HostParse::Version, r.kind) << flag;
        // The text brings its own line end, so the caller prints it as it is.
        EXPECT_EQ("kqhost 9.8.7\n", r.text);
    }
}

// An unquoted path with spaces would be split at the first one, and Windows might then try to run
// C:\Program. The quotes are put in even though the caller passes plain paths.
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
        // A quote inside a path would end the quoting early. A closing backslash is as bad: in
        // "C:\d\" the backslash and the quote after it are read as a literal quote, and the
        // argument runs on. Empty paths are refused too. After a refusal the caller's line must be
        // as it was.
        line = "unchanged";
        EXPECT_FALSE(ServiceCommandLine(bad.first, bad.second, &line)) << bad.first << " " << bad.second;
        EXPECT_EQ("unchanged", line);
    }
}

} // namespace
