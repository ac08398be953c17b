// The soak in short: several client processes send the mix of all five
// commands, failures and releases against one started device. The driver
// checks that every request is answered exactly once or dropped for a
// released module, that every answer is the right one, and that the device's
// handle count and private bytes have not grown; this test runs it and reads
// its verdict.
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Soak, ShortSoakAnswersEveryRequestOnceAndDoesNotGrow) {
    kqbench::ChildProcess soak;
    ASSERT_TRUE(soak.Start("kqbench.exe", "soak --requests 4000 --clients 3 --batch 250"));
    std::string output, line, verdict;
    while (soak.ReadLine(line, 120000)) {
        output += line + "\n";
        if (line.compare(0, 6, "soak: ") == 0) verdict = line.substr(6);
    }
    EXPECT_EQ(soak.Stop(10000), 0) << output;
    EXPECT_EQ(verdict, "PASS") << output;
    EXPECT_NE(output.find(" 0 wrong or extra answers"), std::string::npos) << output;
}

}  // namespace
