// Start, shutdown and unload of the device inside the service host.
#include "HostProcess.h"
#include "KQProvider.h"
#include "TraceFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Points the provider path at a library and puts the old value back afterwards.
class ProviderPath {
public:
    explicit ProviderPath(const std::string& path) {
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
        DWORD size = sizeof m_old;
        m_had = RegQueryValueExA(m_key, KQP_LPT_REG_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(m_old),
                                 &size) == ERROR_SUCCESS;
        RegSetValueExA(m_key, KQP_LPT_REG_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>(path.size() + 1));
    }
    ~ProviderPath() {
        if (m_had)
            RegSetValueExA(m_key, KQP_LPT_REG_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(m_old),
                           static_cast<DWORD>(strlen(m_old) + 1));
        else
            RegDeleteValueA(m_key, KQP_LPT_REG_VALUE);
        RegCloseKey(m_key);
    }

private:
    HKEY m_key = nullptr;
    char m_old[512] = {};
    bool m_had = false;
};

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
    ASSERT_TRUE(host.Start("", trace.Path()));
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
    EXPECT_EQ(0, host.Stop());
    // The unload after a shutdown does not run it again.
    EXPECT_EQ(1u, trace.Count("[eKQAPI:eKQLPDEV] [MAIN_THREAD] (OUT)"));
    EXPECT_FALSE(trace.Contains("[SHUTDOWN] WaitForMultipleObjects failed"));
}

TEST_F(Lifecycle, StartAndShutdownWithTheProvider) {
    ProviderPath path(kqtest::ExeDir() + "KQPLPTSim.dll");
    ASSERT_TRUE(host.Start("", trace.Path()));
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] start(OUT)"));
    EXPECT_EQ("host: shutdown rc=0", host.Command("shutdown"));
    ExpectInOrder({"shutdown(IN)", "[eKQAPI:eKQLPDEV] [CCallKQPLPT] Receive cancel ", "shutdown(OUT)"});
    EXPECT_TRUE(trace.Contains("[eKQAPI:kQPLPDEV] [KQPRECEIVE_THREAD] (OUT)"));
    EXPECT_EQ(1u, trace.Count("[eKQAPI:eKQLPDEV] [MAIN_THREAD] (OUT)"));
    EXPECT_EQ(0, host.Stop());
}

TEST_F(Lifecycle, UnloadWithoutShutdownKeepsTheLibraryUntilProcessExit) {
    ProviderPath path(kqtest::ExeDir() + "KQPLPTSim.dll");
    ASSERT_TRUE(host.Start("", trace.Path()));
    // The running threads keep their code mapped: no hang, no crash.
    EXPECT_EQ("host: unloaded (still mapped)", host.Command("unload"));
    EXPECT_TRUE(host.Command("stats").rfind("stats: handles=", 0) == 0);
    EXPECT_EQ(0, host.Stop());
    EXPECT_TRUE(trace.Contains("[SHUTDOWN] process exit without shutdown"));
    EXPECT_FALSE(trace.Contains("[MAIN_THREAD] (OUT)"));
}

TEST_F(Lifecycle, ForeignThreadMessagesAreLeftAlone) {
    ProviderPath path(kqtest::ExeDir() + "KQPLPTSim.dll");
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

} // namespace
