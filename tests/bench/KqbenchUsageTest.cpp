// kqbench.exe run as a user runs it: arguments, exit code and the first line
// it prints. No row starts a benchmark; the accepted rows start a role that
// ends when its input does.
#include "ProgramRun.h"
#include "UsageRows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kqtest::ProgramRun;

namespace {

using kqtest::Err;
using kqtest::Out;

// Each row gives the arguments, the exit code, the stream to look at and a text expected there.
// Many texts stop early, so a row can pin the start of a message without fixing all its wording.
TEST(KqbenchUsage, ArgumentsGiveTheirExitCodeAndFirstLine) {
    // The number rows sit on the edges of the ranges: 0 and 65537 fall one step outside 1 to 64
    // and 0 to 65536. 4294967296 is 2^32, which would wrap to 0 in a 32-bit unsigned value, so it
    // has to be refused before any narrowing. A list fails as a whole when one item is bad, as in
    // '4,abc', or empty, as in '4,,16'.
    const std::vector<kqtest::UsageRow> rows = {
        {"--help", 0, Out, "Benchmarks and soak of the printer communication device"},
        {"soak --help", 0, Out, "mixed requests and releases"},
        {"--quick --help", 0, Out, "the device's round trips beside their floor"},
        {"--version", 0, Out, "kqbench "},
        {"--clients 4,abc", 4, Err, "kqbench: --clients: '4,abc' is not a list of numbers from 1 to 64"},
        {"--clients 4,,16", 4, Err, "kqbench: --clients: '4,,16' is not a list"},
        {"--pending 0,10", 4, Err, "kqbench: --pending: '0,10' is not a list of numbers from 1 to 100000"},
        {"--rounds -1", 4, Err, "kqbench: --rounds: '-1' is not a number from 1 to 1000"},
        {"--block=0", 4, Err, "kqbench: --block: '0' is not a number from 1 to 100000"},
        {"--warmup 4294967296", 4, Err, "kqbench: --warmup: '4294967296' is not a number"},
        {"--requests 10", 4, Err, "kqbench: --requests is not an option of figures"},
        {"frob", 4, Err, "kqbench: unknown mode 'frob' (modes: figures, soak, wscount, ipp, flood)"},
        {"--quick soak", 4, Err, "kqbench: unexpected argument 'soak' (the mode comes first"},
        {"soak --quick", 4, Err, "kqbench: --quick is not an option of soak"},
        {"soak --rounds=3", 4, Err, "kqbench: --rounds is not an option of soak"},
        {"soak --clients 0", 4, Err, "kqbench: --clients: '0' is not a number from 1 to 64"},
        {"soak --window -8", 4, Err, "kqbench: --window: '-8' is not a number from 1 to 1000"},
        {"wscount 0", 4, Err, "kqbench: TRIPS: '0' is not a number from 1 to 1000000"},
        {"wscount 10 20", 4, Err, "kqbench: unexpected argument '20'"},
        {"wscount --quick", 4, Err, "kqbench: --quick is not an option of wscount"},
        {"ipp", 4, Err, "kqbench: --uri is required"},
        {"ipp --uri LPT1:", 4, Err, "kqbench: --uri: 'LPT1:' is not a printer URL"},
        {"ipp --uri ipp://who:pw@localhost/ipp/print", 4, Err, "kqbench: --uri: a printer URL may not carry"},
        {"ipp --uri ipp://localhost:631/ipp/print --pending 10", 4, Err, "kqbench: --pending is not an option of ipp"},
        {"floor-echo f1", 4, Err, "kqbench: BYTES is required"},
        {"pipe-server p1 65537", 4, Err, "kqbench: BYTES: '65537' is not a number from 0 to 65536"},
        {"client a\\b", 4, Err, "kqbench: DEST: names have 1 to 31 characters and no backslash"},
        {"soak-client extra", 4, Err, "kqbench: unexpected argument 'extra'"},
        // Accepted forms: the role says it is ready and ends with its input.
        {"client", 0, Out, "ready KB"},
        {"client -- KqNoSuchDevice", 0, Out, "ready KB"},
        {"comm-echo KqUsageEcho 16", 0, Out, "ready"},
    };
    kqtest::ExpectUsageRows("kqbench.exe", rows);
}

// A mistake names itself and where help is, instead of a usage line.
TEST(KqbenchUsage, AMistakeIsTwoLines) {
    ProgramRun r = kqtest::RunProgram("kqbench.exe", "--clients 4,abc");
    // The whole error text is compared, so an additional line would fail here, which the rows
    // above cannot show. Line ends are \r\n because the bytes are taken as the program wrote them.
    EXPECT_EQ(r.err,
              "kqbench: --clients: '4,abc' is not a list of numbers from 1 to 64 (for instance 1,4,16)\r\n"
              "run 'kqbench figures --help' for the options\r\n");
    // Nothing may reach standard output on a mistake, so a script that captures the results never
    // reads an error as data.
    EXPECT_EQ(r.out, "");
}

TEST(KqbenchUsage, HelpListsModesRolesRangesAndExitCodes) {
    ProgramRun r = kqtest::RunProgram("kqbench.exe", "--help");
    // The parts are searched for one by one, so their order and layout in the help may change
    // freely; a missing one is named in the failure together with the full text.
    for (const char* part :
         {"figures", "soak", "wscount", "ipp", "flood", "Internal roles", "stall-client", "flood-writer", "4 usage error"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    r = kqtest::RunProgram("kqbench.exe", "figures --help");
    EXPECT_NE(r.out.find("--clients LIST"), std::string::npos) << r.out;
    // The help has to state the same range and default that the parser applies: 1 to 64 is also
    // what the '4,abc' error names.
    EXPECT_NE(r.out.find("1 to 64 (default 1,4,16)"), std::string::npos) << r.out;
    r = kqtest::RunProgram("kqbench.exe", "soak --help");
    // The soak has its own help page, with the range and default of its request count.
    EXPECT_NE(r.out.find("1 to 100000000 (default 100000)"), std::string::npos) << r.out;
}

}  // namespace
