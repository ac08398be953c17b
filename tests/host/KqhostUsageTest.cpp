// kqhost.exe run as a user runs it: arguments, exit code and the first line
// it prints. None of these rows starts a device.
#include "ProgramRun.h"
#include "UsageRows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kqtest::ProgramRun;

namespace {

using kqtest::Err;
using kqtest::Out;

// Runs kqhost.exe once for each row of a table and compares exit code, output stream and text,
// then checks two outputs more closely in a second test. Help and version go to standard output
// with code 0, usage errors to standard error with 4, and a DLL that cannot be used gives 1.
TEST(KqhostUsage, ArgumentsGiveTheirExitCodeAndFirstLine) {
    // A row holds the arguments, the exit code, the stream and the expected text. The last column
    // is for text after a part that varies, such as the path tried between "nope.dll (" and "):
    // error 126: ".
    const std::vector<kqtest::UsageRow> rows = {
        {"--help", 0, Out, "Service host of the printer communication device \"LocalDevice\"", ""},
        {"install --help", 0, Out, "register kqhost as the Windows service eKQLocalDevice", ""},
        {"--version", 0, Out, "kqhost " KQ_VERSION, ""},
        {"-V", 0, Out, "kqhost " KQ_VERSION, ""},
        {"/?", 0, Out, "Service host of the printer communication device", ""},
        {"frob", 4, Err, "kqhost: unknown mode 'frob' (modes: install, uninstall, status, start, stop, service", ""},
        {"--frob", 4, Err, "kqhost: unknown option --frob", ""},
        {"--dll", 4, Err, "kqhost: --dll: 1 required PATH missing", ""},
        {"--dll=", 4, Err, "kqhost: --dll: 1 required PATH missing", ""},
        {"install --dll \"\"", 4, Err, "kqhost: --dll: needs a path", ""},
        {"--stop-event \"\"", 4, Err, "kqhost: --stop-event: needs an event name", ""},
        {"uninstall --dll x.dll", 4, Err, "kqhost: --dll is not an option of uninstall", ""},
        {"install --account root", 4, Err, "kqhost: --account: 'root' is not an account: localservice, networkservice", ""},
        {"install --start boot", 4, Err, "kqhost: --start: 'boot' is not a start type: auto, demand or delayed", ""},
        {"service --stay", 4, Err, "kqhost: --stay is not an option of service", ""},
        {"service install", 4, Err, "kqhost: unexpected argument 'install' after service", ""},
        // Win32 errors as number and text, with the path that was tried.
        {"--dll nope.dll --no-stdin", 1, Err, "kqhost: cannot load nope.dll (", "): error 126: "},
        {"--dll eKQUtil.dll --no-stdin", 1, Err, "kqhost: eKQUtil.dll (",
         "is not a device library: it has no KQSDServiceControl export (error 127"},
    };
    // The last two rows differ in how far loading gets: nope.dll is not found (126), while
    // eKQUtil.dll loads but lacks the needed export (127).
    kqtest::ExpectUsageRows("kqhost.exe", rows);
}

TEST(KqhostUsage, AMistakeIsTwoLinesAndHelpListsTheCommandsItReads) {
    ProgramRun r = kqtest::RunProgram("kqhost.exe", "install --stop-event E");
    // The whole stream is compared, so an extra line or a usage text printed after the mistake
    // would fail. The hint names the mode in use, install, and not just kqhost.
    EXPECT_EQ(r.err, "kqhost: --stop-event is not an option of install\r\nrun 'kqhost install --help' for the options\r\n");
    EXPECT_EQ(r.out, "");
    r = kqtest::RunProgram("kqhost.exe", "--help");
    EXPECT_EQ(r.err, "");
    // The line break and two spaces pin each command to the start of its own help line; a word
    // like "help" or "stats" inside a sentence does not count.
    for (const char* command : {"release NAME", "sim TEXT", "stats", "shutdown", "unload", "help", "quit"})
        EXPECT_NE(r.out.find("\n  " + std::string(command)), std::string::npos) << command << "\n" << r.out;
    EXPECT_NE(r.out.find("4 usage error, 5 the service is not installed"), std::string::npos) << r.out;
}

}  // namespace
