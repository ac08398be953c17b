// Size -1: "ReceiverSize" under HKLM "SOFTWARE\ZARNO\eKQAPI". Restores what it changes.
#include <gtest/gtest.h>

#include <string>

#include "CCommunicator.h"
#include "Mailbox.h"
#include "PeerProcess.h"

namespace {
const char kKey[] = "SOFTWARE\\ZARNO\\eKQAPI";
const char kValue[] = "ReceiverSize";

// Saves the value (if any) and puts it back at the end.
class ReceiverSizeSetting : public ::testing::Test {
protected:
    void SetUp() override {
        // Creates the key when it is missing; m_disposition records which case it was, so that
        // TearDown removes only a key made here.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                 &m_key, &m_disposition));
        // Going in this is the buffer's capacity, coming out the value's length, which TearDown
        // writes back.
        m_savedSize = sizeof m_saved;
        m_hadValue = RegQueryValueExA(m_key, kValue, nullptr, &m_savedType, m_saved, &m_savedSize) == ERROR_SUCCESS;
        // The first expectation of a test must see no value, whatever the machine had.
        RegDeleteValueA(m_key, kValue);
    }
    void TearDown() override {
        // Deleting first means a value that was absent before the test is absent again after it.
        RegDeleteValueA(m_key, kValue);
        if (m_hadValue) RegSetValueExA(m_key, kValue, 0, m_savedType, m_saved, m_savedSize);
        RegCloseKey(m_key);
        if (m_disposition == REG_CREATED_NEW_KEY) RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);
    }
    void Set(DWORD v) { RegSetValueExA(m_key, kValue, 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), sizeof v); }

    // The size settled by Create(-1) and the segment the mailbox got.
    void Expect(int size, const char* why) {
        // A fresh name per call keeps one expectation from meeting the objects of another.
        std::string name = UniqueName("KqCommReg");
        CCommunicator c;
        ASSERT_EQ(0, c.Create(name.c_str(), -1, 1, nullptr, nullptr)) << why;
        EXPECT_EQ(size, c.Size()) << why;
        CMailbox box;
        ASSERT_EQ(0, box.Open(("KQReceiver@" + name).c_str(), 1));
        // The segment is 64 bytes larger than the settled size: 8192 gives 8256.
        EXPECT_EQ(uint32_t(size) + 64u, box.SegmentSize()) << why;
    }

    HKEY m_key = nullptr;
    DWORD m_disposition = 0;
    bool m_hadValue = false;
    DWORD m_savedType = 0, m_savedSize = 0;
    BYTE m_saved[256] = {};
};
}  // namespace

// Missing, zero and negative values all settle on 8192; 0xFFFFFFFF is -1 when read as a signed
// int.
TEST_F(ReceiverSizeSetting, MissingHundredAndZero) {
    Expect(8192, "no value");
    Set(100);
    Expect(100, "100");  // segment 164
    Set(0);
    Expect(8192, "0");
    Set(0xFFFFFFFFu);
    Expect(8192, "negative as a signed size");
}

TEST_F(ReceiverSizeSetting, SettledSizeIsTraced) {
    Set(100);
    std::string trace = TempPath(UniqueName("kqtrace_regsize") + ".log");
    // The peer reads the same registry value because its size argument is -1. RunPeer returns
    // after it has ended, so the trace is complete when read.
    EXPECT_EQ(0, RunPeer("--trace " + trace + " comm " + UniqueName("KqCommRegT") + " -1 1"));
    std::string text = ReadWholeFile(trace);
    EXPECT_NE(std::string::npos, text.find("in CCommunicator create size=100")) << text;
    DeleteFileA(trace.c_str());
}
