// Start, shutdown and unload of the device inside the service host.
#include "HostProcess.h"
#include "ProviderSetup.h"
#include "TestModule.h"
#include "TraceFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ProviderPath = kqtest::ScopedProviderPath;

class Lifecycle : public ::testing::Test {
protected:
    kqtest::TraceFile trace{kqtest::TraceFile::NewPath("life")};
    kqtest::HostProcess host;

    // Indexes of the texts, in order; fails the test when one is missing or out of order.
    void ExpectInOrder(const std::vector<std::string>& texts) {
        int at = 0;
        for (const std::string& t : texts) {
            int found = trace.Find(t, at);
            ASSERT_GE(found, 0) << "missing or out of order: " << t;
            at = found + 1;
        }
    }
};

TEST_F(Lifecycle, StartWithoutProviderStillRunsBothThreads) {
    ProviderPath path(kqtest::ExeDir() + "NoSuchProvider.dll");
    // The host would stop at once without --stay.
    ASSERT_TRUE(host.Start("--stay", trace.Path()));
    ExpectInOrder({"[KQSD_SERVICECONTROL] start(IN)", "[eKQAPI:eKQLPDEV] CallKQPLPT initialize failed",
                   "[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] start failed"});
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [MAIN_THREAD] (IN)"));
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [RECEIVE_THREAD] (IN)"));
    EXPECT_FALSE(trace.Contains("start(OUT)"));

    EXPECT_EQ("host: shutdown rc=0", host.Command("shutdown"));
    ExpectInOrder({"shutdown(IN)", "shutdown(OUT)"});
    EXPECT_EQ(1u, trace.Count("[eKQAPI:eKQLPDEV] [MAIN_THREAD] (OUT)"));
    EXPECT_EQ(1u, trace.Count("[eKQAPI:eKQLPDEV] [RECEIVE_THREAD] (OUT)"));
    EXPECT_EQ("host: unloaded", host.Command("unload"));
    EXPECT_EQ(2, host.Stop()) << "the device did not start";
    // The unload after a shutdown does not run it again.
    EXPECT_EQ(1u, trace.Count("[eKQAPI:eKQLPDEV] [MAIN_THREAD] (OUT)"));
    EXPECT_FALSE(trace.Contains("[SHUTDOWN] WaitForMultipleObjects failed"));
}

TEST_F(Lifecycle, StartAndShutdownWithTheProvider) {
    ProviderPath path(kqtest::SimProviderPath());
    ASSERT_TRUE(host.Start("", trace.Path()));
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] start(OUT)"));
    EXPECT_EQ("host: shutdown rc=0", host.Command("shutdown"));
    ExpectInOrder({"shutdown(IN)", "[eKQAPI:eKQLPDEV] [CCallKQPLPT] Receive cancel ", "shutdown(OUT)"});
    EXPECT_TRUE(trace.Contains("[eKQAPI:kQPLPDEV] [KQPRECEIVE_THREAD] (OUT)"));
    EXPECT_EQ(1u, trace.Count("[eKQAPI:eKQLPDEV] [MAIN_THREAD] (OUT)"));
    EXPECT_EQ(0, host.Stop());
}

TEST_F(Lifecycle, UnloadWithoutShutdownKeepsTheLibraryUntilProcessExit) {
    ProviderPath path(kqtest::SimProviderPath());
    ASSERT_TRUE(host.Start("", trace.Path()));
    // The running threads keep their code mapped: no hang, no crash.
    EXPECT_EQ("host: unloaded (still mapped)", host.Command("unload"));
    EXPECT_TRUE(host.Command("stats").rfind("stats: handles=", 0) == 0);
    EXPECT_EQ(0, host.Stop());
    // The exit path runs under the loader lock after the other threads were
    // ended wherever they were: it writes nothing and waits for nothing.
    EXPECT_FALSE(trace.Contains("[SHUTDOWN]"));
    EXPECT_FALSE(trace.Contains("[MAIN_THREAD] (OUT)"));
    EXPECT_FALSE(trace.Contains("Receive cancel"));
}

TEST_F(Lifecycle, ForeignThreadMessagesAreLeftAlone) {
    ProviderPath path(kqtest::SimProviderPath());
    ASSERT_TRUE(host.Start("", trace.Path()));
    DWORD mainThread = trace.ThreadOf("[MAIN_THREAD] (IN)");
    DWORD receiveThread = trace.ThreadOf("[RECEIVE_THREAD] (IN)");
    ASSERT_NE(0u, mainThread);
    ASSERT_NE(0u, receiveThread);
    // Another process cannot hand the device a pointer of its choosing.
    for (DWORD tid : {mainThread, receiveThread}) {
        EXPECT_TRUE(PostThreadMessageA(tid, 0x401, 0xBAD0001, 0));
        EXPECT_TRUE(PostThreadMessageA(tid, 0x402, 0xBAD0002, 0));
        EXPECT_TRUE(PostThreadMessageA(tid, 0x402, 0, 0));
    }
    EXPECT_TRUE(trace.WaitFor("unknown record bad0002 ignored", 10000));
    EXPECT_EQ("host: shutdown rc=0", host.Command("shutdown"));
    EXPECT_EQ(1u, trace.Count("[eKQAPI:eKQLPDEV] [MAIN_THREAD] (OUT)"));
    EXPECT_EQ(0, host.Stop());
}

TEST_F(Lifecycle, RequestsQueuedWhenShutdownBeginsGetNoAnswer) {
    ProviderPath path(kqtest::SimProviderPath());
    ASSERT_TRUE(host.Start("", trace.Path()));
    kqtest::TestModule module;
    ASSERT_TRUE(module.Ok());
    // The first request holds MAIN_THREAD in its connection query while the
    // others queue up behind it.
    ASSERT_EQ("sim: ok", host.Command("sim next connect delay 3000"));
    kqtest::Bytes deviceId = kqtest::Words({0x10030001});
    kqtest::AppendText(deviceId, "LPT Printer A");
    kqtest::Bytes status = kqtest::Words({0x10030003, 0});
    kqtest::AppendText(status, "LPT Printer A");
    ASSERT_EQ(0, module.Send(1, deviceId));
    ASSERT_TRUE(trace.WaitFor("EKQCMD_DEVICEID(IN)", 10000));
    ASSERT_EQ(0, module.Send(2, status));
    ASSERT_EQ(0, module.Send(3, kqtest::Words({0x12345678, 0})));
    ASSERT_TRUE(trace.WaitFor("[HANDLER] Received [destName:" + module.Name() + ", packetId:3]", 10000));

    EXPECT_EQ("host: shutdown rc=0", host.Command("shutdown", 30000));
    EXPECT_EQ(1u, trace.Count("[eKQAPI:eKQLPDEV] [MAIN_THREAD] CANCEL command: 10030003 [requestId:"));
    EXPECT_EQ(1u, trace.Count("[eKQAPI:eKQLPDEV] [MAIN_THREAD] CANCEL command: 12345678 [requestId:"));
    EXPECT_FALSE(trace.Contains("EKQCMD_STATUS(IN)"));
    EXPECT_FALSE(trace.Contains("command not support"));
    EXPECT_FALSE(module.WaitAnswerFor(2, 500));
    EXPECT_FALSE(module.WaitAnswerFor(3, 500));
    EXPECT_EQ(0, host.Stop());
}

} // namespace
