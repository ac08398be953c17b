// A bad simulator configuration, met by the device in the service host: the
// reason reaches the one who started it, with the file and line.
#include "ProgramRun.h"
#include "eKQUtil.h"
#include "KQSimControl.h"
#include "ProviderSetup.h"
#include "TraceFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace kqtest;

TEST(SimHost, BadConfigurationIsToldAndTheProviderDoesNotLoad) {
    ScopedProviderPath path(SimProviderPath());
    std::string config = TraceFile::NewPath("simconfig");
    FILE* f = std::fopen(config.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fputs("[[printer]]\nname = \"Desk\"\naddress = \"LPT1\"\nstatus = [1, 2, 300]\n", f);
    std::fclose(f);
    TraceFile trace(TraceFile::NewPath("simhost"));

    // As its debugger, to see OutputDebugString too; the host ends at the end of its input.
    ProgramRun r = RunDebugged("kqhost.exe", "--dll eKQLPDEV.dll",
                               {{KQ_TRACE_ENV_FILE, trace.Path()}, {KQ_TRACE_ENV_MASK, ""}, {KQSIM_ENV_CONFIG, config}});
    EXPECT_EQ(r.exitCode, 2) << "the device did not start: " << r.out << r.err;
    const std::string why = "configuration " + config + ":4: a status byte 300 is outside 0 to 255";
    const std::string told = "KQPLPTSim: " + why + "; the simulated provider does not start\n";
    EXPECT_NE(r.err.find(told), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.debugOutput.begin(), r.debugOutput.end(), told), 1);
    int traced = trace.Find("[KQPLPTSim] error: " + why);
    int failed = trace.Find("[CCallKQPLPT] Initialize, ERROR: callAPI: can't load KQP");
    EXPECT_GE(traced, 0);
    EXPECT_GT(failed, traced);
    // The host tells it too, from the trace of this start.
    EXPECT_NE(r.err.find("kqhost: the device did not start"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kqhost:   [KQPLPTSim] error: " + why), std::string::npos) << r.err;
    DeleteFileA(config.c_str());
    DeleteFileA(trace.Path().c_str());
}
