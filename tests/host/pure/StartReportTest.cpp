// The host's verdict on a start and what it tells the user, from the facts
// it gathered: the mailbox before and after, the trace, the provider path.
#include "StartReport.h"

#include <gtest/gtest.h>

#include <string>

using namespace kqhost;

namespace {

// Builds one trace line: time, process id, further columns, then the text after the bar. The
// process id in the second column is what assigns a line to a process.
std::string Line(unsigned long pid, const std::string& text) {
    return "16:09:47.149 " + std::to_string(pid) + "   300 0800 main.cpp:19 | " + text + "\r\n";
}

// For process 296 the lines that count begin at its second start(IN), which discards "old failure"
// and the CANCEL line. Of what follows, the line of process 2960, the one without a failure, the
// one that is no trace line and the unfinished last one drop out, which leaves three.
TEST(StartReport, TraceLinesAreThoseOfThisProcessSinceItsLastStart) {
    const std::string trace =
        // An earlier process with the same id, and another process now.
        Line(296, "[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] start(IN)") +
        Line(296, "[eKQAPI:eKQLPDEV] old failure") +
        Line(296, "[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] start(OUT)") +
        Line(296, "[eKQAPI:eKQLPDEV] [MAIN_THREAD] CANCEL failed, before this start") +
        Line(296, "[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] start(IN)") +
        Line(2960, "[eKQAPI:eKQLPDEV] error of process 2960") +
        Line(296, "[eKQAPI:eKQLPDEV] [RECEIVE_THREAD] (IN)") +
        Line(296, "[eKQAPI:eKQLPDEV] error: Path value missing\x1b[2J") +
        Line(296, "[eKQAPI:eKQLPDEV] [CCallKQPLPT] Initialize, ERROR: callAPI: can't load KQP") +
        "not a trace line, failed\n" +
        Line(296, "[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] start failed") + "16:09:47.150 296 30";
    std::vector<std::string> lines = StartFailureLines(trace, 296, 10);
    ASSERT_EQ(3u, lines.size());
    // The escape character becomes a question mark, while the harmless rest of the sequence stays.
    EXPECT_EQ("[eKQAPI:eKQLPDEV] error: Path value missing?[2J", lines[0]) << "no control characters reach a console";
    EXPECT_EQ("[eKQAPI:eKQLPDEV] [CCallKQPLPT] Initialize, ERROR: callAPI: can't load KQP", lines[1]);
    EXPECT_EQ("[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] start failed", lines[2]);

    // Process 2960 did log an error, but without a start(IN) there is no start it could belong to.
    // The id is compared whole, so 296 does not match 2960.
    EXPECT_TRUE(StartFailureLines(trace, 2960, 10).empty()) << "no start of its own";
    // The limit includes the closing "...": of three lines found, a limit of 2 shows one and the
    // dots.
    EXPECT_EQ(2u, StartFailureLines(trace, 296, 2).size());
    EXPECT_EQ("...", StartFailureLines(trace, 296, 2).back());
    // A start that went through has nothing to tell.
    EXPECT_TRUE(StartFailureLines(trace + Line(296, "[KQSD_SERVICECONTROL] start(OUT)"), 296, 10).empty());
    EXPECT_TRUE(StartFailureLines("", 296, 10).empty());
    // The text has 5007 characters, and the word "failed" stands at its very end. The line must
    // therefore be recognised by its full text before it is shortened to 303 characters for
    // display.
    EXPECT_EQ(303u, StartFailureLines(Line(7, "[KQSD_SERVICECONTROL] start(IN)") + Line(7, std::string(5000, 'e') + " failed"),
                                      7, 10)
                        .front()
                        .size());
}

// Puts a line end after each line, so that a search can also span two lines of the explanation.
std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// One set of facts is changed step by step, so each check depends on the fields set before it. A
// new step belongs at the end, or must put back what it changes.
TEST(StartReport, VerdictAndReason) {
    StartFacts f;
    f.mailbox = "KQReceiver@LocalDevice";
    f.readyAfter = true;
    EXPECT_EQ(StartVerdict::Started, JudgeStart(f));
    EXPECT_TRUE(ExplainStart(f).empty());

    // Another device's mailbox is there whatever this start did.
    f.inUseBefore = true;
    // readyAfter is still true from the step before; the mailbox seen before the start outweighs
    // it.
    EXPECT_EQ(StartVerdict::AlreadyRunning, JudgeStart(f));
    EXPECT_EQ(0u, ExplainStart(f).front().find("another device is already running: its mailbox "
                                               "\"KQReceiver@LocalDevice\" exists"));

    f.inUseBefore = false;
    f.readyAfter = false;
    // No mailbox before or after the start means that it failed. The reasons then come from the
    // provider value and the trace.
    EXPECT_EQ(StartVerdict::NotStarted, JudgeStart(f));
    f.provider = StartFacts::ProviderMissing;
    std::string told = Joined(ExplainStart(f));
    EXPECT_EQ(0u, told.find("the device did not start: its mailbox \"KQReceiver@LocalDevice\" does not exist"));
    EXPECT_NE(told.find("has no Path value"), std::string::npos) << told;
    EXPECT_NE(told.find("set EKQ_TRACE_FILE"), std::string::npos) << told;

    // The provider value is now present, so the suspicion moves from a missing value to a library
    // that cannot be loaded. A trace was read but holds no lines about this start, and the
    // explanation has to say so.
    f.provider = StartFacts::ProviderSet;
    f.providerPath = "C:\\sim\\KQPLPTSim.dll";
    f.traceFile = "C:\\t.log";
    f.traceRead = true;
    told = Joined(ExplainStart(f));
    EXPECT_NE(told.find("the provider C:\\sim\\KQPLPTSim.dll (value Path) cannot be loaded"), std::string::npos) << told;
    EXPECT_NE(told.find("the trace C:\\t.log tells nothing of this start"), std::string::npos) << told;
    // The advice to turn on tracing goes away once a trace file is set.
    EXPECT_EQ(told.find("set EKQ_TRACE_FILE"), std::string::npos) << told;

    // The trace's own lines say it best.
    f.traceLines = {"[eKQAPI:eKQLPDEV] CallKQPLPT initialize failed"};
    // Lines from the trace take the place of the guessed causes, so the two are not shown
    // together.
    told = Joined(ExplainStart(f));
    EXPECT_NE(told.find("the trace C:\\t.log says:\n  [eKQAPI:eKQLPDEV] CallKQPLPT initialize failed\n"),
              std::string::npos)
        << told;
    EXPECT_EQ(told.find("likely causes"), std::string::npos) << told;
}

}  // namespace
