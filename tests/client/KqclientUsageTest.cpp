// kqclient.exe run as a user runs it: arguments, exit code and the first
// line it prints. None of these rows reaches a running device.
#include "ProgramRun.h"
#include "UsageRows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kqtest::ProgramRun;

namespace {

using kqtest::Err;
using kqtest::Out;

// A row holds the command line, the exit code, the stream to look at and the text expected there.
// Help and version requests exit 0 on stdout, while a usage mistake exits 4 on stderr. With --json
// in front, the mistake keeps exit code 4 but goes to stdout as a JSON object. Some expected texts
// stop before the line does, such as "kqclient " for --version, so wording after that point is not
// pinned down.
TEST(KqclientUsage, ArgumentsGiveTheirExitCodeAndFirstLine) {
    // Far past the limit of 255. The expected message gives the length and not the name, so a
    // change of 5000 here has to be made in that row too.
    const std::string longName(5000, 'n');
    // Several rows sit one step outside a limit: 32 characters against 31, 512 against 511,
    // 4294967296 against 4294967295, timeout 0 against 1. In "status -- -X --json" the -- ends the
    // options, so -X is the printer name and --json a surplus argument. The --data-file row also
    // names an absent device yet expects exit 5, not 3: the failed open is reported ahead of the
    // device. Error 3 is Windows' "path not found", so the folder itself has to be missing, not
    // just the file.
    const std::vector<kqtest::UsageRow> rows = {
        {"--help", 0, Out, "Sends one request to the printer communication device"},
        {"send --help", 0, Out, "send data to the printer"},
        {"--version", 0, Out, "kqclient "},
        {"-V", 0, Out, "kqclient "},
        {"/?", 0, Out, "Sends one request to the printer communication device"},
        {"status /?", 0, Out, "read the printer's status bytes"},
        {"printers --help", 0, Out, "list the machine's printers"},
        {"printers X", 4, Err, "kqclient: unexpected argument 'X' (printers takes no printer name)"},
        {"", 4, Err, "kqclient: no command given"},
        {"frob X", 4, Err, "kqclient: unknown command 'frob' (commands: printers, resolve"},
        {"--frob status X", 4, Err, "kqclient: --frob is not an option of status"},
        {"status", 4, Err, "kqclient: status needs a printer name"},
        {"status \"\"", 4, Err, "kqclient: status needs a printer name"},
        {"status " + longName, 4, Err, "kqclient: printer name of 5000 characters; at most 255 are allowed"},
        {"resolve --raw " + std::string(512, 'c'), 4, Err, "kqclient: composite name of 512 characters; at most 511"},
        {"resolve P --embedded " + std::string(500, 'e'), 4, Err, "kqclient: embedded and printer name together"},
        {"status X Y", 4, Err, "kqclient: unexpected argument 'Y'"},
        {"status X --text hi", 4, Err, "kqclient: --text is not an option of status"},
        {"deviceid X --arg=1", 4, Err, "kqclient: --arg is not an option of deviceid"},
        {"status -- -X --json", 4, Err, "kqclient: unexpected argument '--json'"},
        {"send X --text a --send-id -5", 4, Err, "kqclient: --send-id: '-5' is not a number from 0 to 4294967295"},
        {"send X --text a --send-id 4294967296", 4, Err, "kqclient: --send-id: '4294967296' is not a number"},
        {"status X --arg 0x", 4, Err, "kqclient: --arg: '0x' is not a number"},
        {"--timeout 0 status X", 4, Err, "kqclient: --timeout: '0' is not a number from 1 to 3600000"},
        {"status X --timeout=abc", 4, Err, "kqclient: --timeout: 'abc' is not a number"},
        {"--device a\\b status X", 4, Err, "kqclient: --device: communicator names have 1 to 31 characters"},
        {"--name " + std::string(32, 'm') + " status X", 4, Err, "kqclient: --name: communicator names"},
        {"send X", 4, Err, "kqclient: send needs its bytes: --text TEXT, --hex HEX or --data-file PATH"},
        {"send X --text \"\"", 4, Err, "kqclient: send needs at least one byte"},
        {"send X --text a --hex 61", 4, Err, "kqclient: --text excludes --hex"},
        {"send X --hex \"1b 4\"", 4, Err, "kqclient: --hex: '1b 4' is not hex bytes"},
        {"resolve X --name-only --mode 2", 4, Err, "kqclient: --name-only excludes --mode"},
        {"resolve X --raw --embedded e", 4, Err, "kqclient: --embedded excludes --raw"},
        {"--json status", 4, Out, "{\"outcome\":\"usage\",\"error\":\"status needs a printer name\",\"hint\":\"kqclient status --help\",\"exitCode\":4}"},
        {"--json send X --send-id -1 --text a", 4, Out, "{\"outcome\":\"usage\",\"error\":\"--send-id: '-1' is not"},
        // Accepted forms, shown by reaching the (absent) device: exit 3, not 4.
        {"--timeout=500 --device KqNoSuchDevice status X", 3, Err, "kqclient: device \"KqNoSuchDevice\" is not running"},
        {"--device=KqNoSuchDevice status -- -X", 3, Err, "kqclient: device \"KqNoSuchDevice\" is not running"},
        {"status X --device KqNoSuchDevice --arg 010", 3, Out, "status \"X\""},
        {"--device KqNoSuchDevice send X --data-file C:\\kq-no-such-folder\\data.bin", 5, Err,
         "kqclient: cannot open C:\\kq-no-such-folder\\data.bin: error 3"},
    };
    kqtest::ExpectUsageRows("kqclient.exe", rows);
}

// A mistake names itself and where help is, instead of the whole usage.
TEST(KqclientUsage, AMistakeIsTwoLines) {
    ProgramRun r = kqtest::RunProgram("kqclient.exe", "status X --text hi");
    // Compared whole, not by its beginning: a third line, a missing \r or a hint naming another
    // command fails here.
    EXPECT_EQ(r.err,
              "kqclient: --text is not an option of status\r\nrun 'kqclient status --help' for the options\r\n");
    // The mistake must leave stdout empty, so output piped to another program does not get the
    // message mixed in.
    EXPECT_EQ(r.out, "");
}

// These texts repeat limits that the table above tests from outside: timeout 0 is refused there
// and "1 to 3600000" is promised here. A changed range has to be changed in both places.
TEST(KqclientUsage, HelpGivesRangesAndDefaults) {
    // Searched for phrases instead of compared, so the layout of the help may change freely. A
    // failure prints the whole text.
    ProgramRun r = kqtest::RunProgram("kqclient.exe", "--help");
    EXPECT_NE(r.out.find("1 to 3600000 ms (default 5000)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4 usage error"), std::string::npos) << r.out;
    r = kqtest::RunProgram("kqclient.exe", "send --help");
    EXPECT_NE(r.out.find("--send-id N"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 to 4294967295 (default 1)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ReceiverSize"), std::string::npos) << r.out;
}

}  // namespace
