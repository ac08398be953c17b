// The simulated LPT provider: its configuration text, and the DLL's blocking
// receive, cancel and thread safety through its exports.
#include "KQProvider.h"
#include "KQSimControl.h"
#include "ProviderSetup.h"
#include "SimConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Parses configuration texts in memory, then loads the simulator DLL and drives it through its
// function table and its text commands. Each SimDll test writes a configuration file, names it in
// the environment and loads the DLL, in that order. Requests put replies into a queue under the
// caller's id and KQPReceive takes them out; the Sim commands script replies and read the queue
// length and call counts. The file name and the environment variable belong to the process, so
// SimDll tests cannot run side by side within it.
TEST(SimConfig, ParsesPrintersAndProviderValues) {
    // The text mixes both line endings, blanks around names and equals signs, a comment, an empty
    // line and a key in capitals, all of which must be accepted.
    const char* text =
        "# two printers\n"
        "addresssize=32\r\n"
        "channelcapacity = 4\n"
        "\n"
        "[ Kitchen Printer ]\n"
        "address=LPT3\n"
        "deviceid=MFG:K;MDL:1;\n"
        "channels=1/0x102/3 0x20/0/65535\n"
        "status=18 ff 00\n"
        "[Hall]\n"
        "ADDRESS=LPT4\n";
    SimSettings s;
    std::string error;
    ASSERT_TRUE(ParseSimConfig(text, s, error)) << error;
    EXPECT_EQ(32, s.addressSize);
    EXPECT_EQ(4, s.channelCapacity);
    ASSERT_EQ(2u, s.printers.size());
    const SimPrinter& k = s.printers[0];
    EXPECT_EQ("Kitchen Printer", k.name);
    EXPECT_EQ("LPT3", k.address);
    EXPECT_EQ("MFG:K;MDL:1;", k.deviceId);
    // Each entry is channel/mode/extra, in decimal or with 0x. 65535 is the highest extra taken;
    // the next test has 65536 refused.
    ASSERT_EQ(2u, k.channels.size());
    EXPECT_EQ(0x20u, k.channels[1].channel);
    EXPECT_EQ(0x102, k.channels[0].mode);
    EXPECT_EQ(65535, k.channels[1].extra);
    EXPECT_EQ((std::vector<uint8_t>{0x18, 0xff, 0x00}), k.status);
    EXPECT_EQ("LPT4", s.printers[1].address);
}

TEST(SimConfig, BadLinesAreNamed) {
    // Printer names are compared without case, so [a] repeats [A]. status=100 is refused because
    // status bytes are hex and 0x100 does not fit in one. A missing address is reported with the
    // printer's name and no line.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[A]\naddress=LPT1\nspeed=9\n", "line 3: unknown printer key 'speed'"},
        {"[A\n", "line 1: section without ']'"},
        {"[A]\naddress=LPT1\n[a]\n", "line 3: printer named twice"},
        {"[A]\nchannels=1/2\n", "line 2: bad channels (channel/mode/extra ...)"},
        {"[A]\nchannels=1/2/65536\n", "line 2: bad channels (channel/mode/extra ...)"},
        {"[A]\nstatus=100\n", "line 2: bad status bytes"},
        {"addresssize=0\n", "line 1: bad value for 'addresssize'"},
        {"just words\n", "line 1: expected key=value"},
        {"[A]\ndeviceid=x\n", "printer 'A' has no address"},
    };
    for (const auto& c : cases) {
        SimSettings s;
        std::string error;
        EXPECT_FALSE(ParseSimConfig(c.text, s, error)) << c.text;
        EXPECT_EQ(c.error, error) << c.text;
    }
}

// The DLL, loaded in this process with a configuration file of its own.
class SimDll : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        // The process id keeps test programs that run at the same time from sharing a file.
        config = std::string(dir) + "kqsim_" + std::to_string(GetCurrentProcessId()) + ".cfg";
        FILE* f = std::fopen(config.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fputs("[Alpha]\naddress=LPT1\ndeviceid=ID-A\nstatus=01 02\n[Beta]\naddress=LPT2\n", f);
        std::fclose(f);
        // The file is closed and its path set before the DLL is loaded, so the provider can find
        // it from the start.
        SetEnvironmentVariableA(KQSIM_ENV_CONFIG, config.c_str());
        module = LoadLibraryA(kqtest::SimProviderPath().c_str());
        ASSERT_NE(nullptr, module);
        auto entry = reinterpret_cast<KQP_GetProviderInfo>(
            reinterpret_cast<void*>(GetProcAddress(module, KQP_ENTRY_NAME)));
        ASSERT_NE(nullptr, entry);
        ASSERT_EQ(0, entry(&info));
        ASSERT_NE(nullptr, info);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when the module may not have been
        // loaded.
        if (module) FreeLibrary(module);
        SetEnvironmentVariableA(KQSIM_ENV_CONFIG, nullptr);
        DeleteFileA(config.c_str());
    }
    std::string Sim(const std::string& command) { return kqtest::SimControl(command); }

    std::string config;
    HMODULE module = nullptr;
    ProviderInfo* info = nullptr;
};

TEST_F(SimDll, ConfigurationFileIsUsed) {
    EXPECT_EQ("file " + config, Sim("config"));
    EXPECT_EQ("Alpha=LPT1; Beta=LPT2", Sim("printers"));
    char address[64];
    unsigned char channels[64];
    EXPECT_EQ(0, info->GetConnectInfo("dodevi:BETA", address, channels));
    EXPECT_STREQ("LPT2", address);
    // The file replaces the built-in printers, so a default name is unknown here. The failed
    // lookup still counts: one call for beta, two in all.
    EXPECT_EQ(-1, info->GetConnectInfo("DODevi:LPT Printer A", address, channels));
    EXPECT_EQ("1", Sim("count connect beta"));
    EXPECT_EQ("2", Sim("count connect"));
}

TEST_F(SimDll, DefaultPrintersWithoutConfiguration) {
    SetEnvironmentVariableA(KQSIM_ENV_CONFIG, nullptr);
    kqtest::ScopedProviderPath path;  // keeps any "Config" value as it was
    ASSERT_TRUE(kqtest::RemoveSimConfigValue());
    // The reset comes after the variable and the stored value are gone, since it makes the
    // provider settle its configuration again.
    EXPECT_EQ("ok", Sim("reset"));
    EXPECT_EQ("default", Sim("config"));
    EXPECT_EQ("LPT Printer A=LPT1; LPT Printer B=LPT2", Sim("printers"));
}

TEST_F(SimDll, OversizeReplyStaysQueuedUntilFetched) {
    EXPECT_EQ(0, info->DeviceIDRequest(5, "lpt1"));
    // size is the buffer's capacity going in and the reply's length coming out. ID-A has 4 bytes
    // and does not fit in 2, so the call gives -5 and the needed size, and the reply stays.
    uint32_t id = 0, size = 2;
    char buffer[16] = {};
    EXPECT_EQ(-5, info->KQPReceive(&id, buffer, &size));
    EXPECT_EQ(5u, id);
    EXPECT_EQ(4u, size);
    EXPECT_EQ("1", Sim("queue"));
    size = sizeof buffer;
    // The result of a reply with bytes is their count.
    EXPECT_EQ(4, info->KQPReceive(&id, buffer, &size));
    EXPECT_EQ(4u, size);
    EXPECT_EQ(std::string("ID-A"), std::string(buffer, size));
    EXPECT_EQ("0", Sim("queue"));
}

TEST_F(SimDll, ScriptsApplyInOrder) {
    // Each script is used up by one status request. A refusal is the request's own result and
    // queues nothing; a failure is accepted with 0 and shows up in the receive. The fourth request
    // finds no script left and gets the configured bytes 01 02.
    ASSERT_EQ("ok", Sim("next status refuse -9"));
    ASSERT_EQ("ok", Sim("next status fail -12"));
    ASSERT_EQ("ok", Sim("next status reply 0a 0b"));
    EXPECT_EQ(-9, info->StatusRequest(1, "LPT1", 0));
    EXPECT_EQ(0, info->StatusRequest(2, "LPT1", 0));
    EXPECT_EQ(0, info->StatusRequest(3, "LPT1", 0));
    EXPECT_EQ(0, info->StatusRequest(4, "LPT1", 0));
    uint32_t id = 0, size = 0;
    unsigned char buffer[8];
    size = sizeof buffer;
    EXPECT_EQ(-12, info->KQPReceive(&id, buffer, &size));
    EXPECT_EQ(2u, id);
    EXPECT_EQ(0u, size);
    size = sizeof buffer;
    EXPECT_EQ(2, info->KQPReceive(&id, buffer, &size));
    EXPECT_EQ(3u, id);
    ASSERT_EQ(2u, size);
    EXPECT_EQ(0x0b, buffer[1]);
    size = sizeof buffer;
    EXPECT_EQ(2, info->KQPReceive(&id, buffer, &size));
    EXPECT_EQ(4u, id);
    EXPECT_EQ(2u, size);
    EXPECT_EQ(0x02, buffer[1]);
    EXPECT_EQ("4", Sim("count status alpha"));
    EXPECT_EQ("0", Sim("count status beta"));
    EXPECT_EQ(0, std::string(Sim("next status explode")).find("error: "));
}

TEST_F(SimDll, DelayedReplyDoesNotHoldBackReadyOnes) {
    // The reply pushed first is not due yet, so the receive must pass over it to id 2 and leave it
    // in the queue.
    ASSERT_EQ("ok", Sim("push 1 0 after 600000"));
    ASSERT_EQ("ok", Sim("push 2 0"));
    uint32_t id = 0, size = 0;
    char b[1];
    EXPECT_EQ(0, info->KQPReceive(&id, b, &size));
    EXPECT_EQ(2u, id);
    EXPECT_EQ("1", Sim("queue"));
}

TEST_F(SimDll, CancelReleasesABlockedReceiveAndOtherwiseTheNext) {
    // Starts at 1, which is not the expected result, so the check fails if the receive stores
    // nothing.
    std::atomic<int32_t> result{1};
    std::thread waiter([&] {
        uint32_t id = 99, size = 0;
        char b[1];
        result = info->KQPReceive(&id, b, &size);
    });
    // Either the call is already blocked or it comes after the cancel: both give -6.
    info->ReceiveCancel();
    waiter.join();
    EXPECT_EQ(-6, result.load());

    // With no receive waiting, the cancel is kept for one call. That call gives -6 and id 0
    // although a reply is ready, and the reply is still there for the call after it.
    info->ReceiveCancel();
    ASSERT_EQ("ok", Sim("push 1 0"));
    uint32_t id = 7, size = 0;
    char b[1];
    EXPECT_EQ(-6, info->KQPReceive(&id, b, &size));
    EXPECT_EQ(0u, id);
    EXPECT_EQ(0, info->KQPReceive(&id, b, &size));
    EXPECT_EQ(1u, id);
}

TEST_F(SimDll, ConcurrentRequestsAllComeBack) {
    const int kThreads = 4, kEach = 250;
    // One counter for each id, which is t * 250 + i: thread 2 at step 10 uses 510. The receiver
    // alone writes the counters and they are read after it is joined, so they need no lock.
    std::vector<int> seen(kThreads * kEach, 0);
    std::thread receiver([&] {
        for (int n = 0; n < kThreads * kEach; ++n) {
            uint32_t id = 0, size = 0;
            char b[8];
            int32_t r = info->KQPReceive(&id, b, &size);
            // Capacity 0 makes a reply with bytes answer -5 first; the second call fetches it.
            // This relies on a single receiver, as another one could take the reply in between.
            if (r == -5) {
                size = sizeof b;
                r = info->KQPReceive(&id, b, &size);
            }
            if (r >= 0 && id < seen.size()) ++seen[id];
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                uint32_t id = static_cast<uint32_t>(t * kEach + i);
                if (i % 2)
                    info->StatusRequest(id, "LPT1", 0);
                else
                    info->Send(id, "LPT2", 0, "abc", 3);
                // Control commands are mixed in, so they run against requests and receives in
                // progress.
                if (i % 50 == 0) kqtest::SimControl("count send");
            }
        });
    for (auto& s : senders) s.join();
    // The receiver ends after 1000 receives, so a lost reply would show as a hang here.
    receiver.join();
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(1, seen[i]) << i;
    // Even steps send to Beta, 125 in each thread, which makes 500.
    EXPECT_EQ(std::to_string(kThreads * kEach / 2), Sim("count send beta"));
}

TEST_F(SimDll, BadCallsAreRefused) {
    uint32_t id, size = 4;
    // -4 stands for a missing id or data pointer, -1 for an address or name that is missing or
    // unknown.
    EXPECT_EQ(-4, info->KQPReceive(nullptr, nullptr, &size));
    EXPECT_EQ(-4, info->KQPReceive(&id, nullptr, &size));
    EXPECT_EQ(-1, info->DeviceIDRequest(1, nullptr));
    EXPECT_EQ(-1, info->Send(1, "LPT7", 0, "x", 1));
    EXPECT_EQ(-4, info->Send(1, "LPT1", 0, nullptr, 5));
    EXPECT_EQ(-1, info->GetConnectInfo(nullptr, nullptr, nullptr));
    KQSim_Control control =
        reinterpret_cast<KQSim_Control>(reinterpret_cast<void*>(GetProcAddress(module, KQSIM_CONTROL_NAME)));
    ASSERT_NE(nullptr, control);
    char small[3];
    // Three bytes hold two characters and the terminator. The text is cut to fit and -2 says so.
    EXPECT_EQ(-2, control("printers", small, sizeof small));
    EXPECT_STREQ("Al", small);
    EXPECT_EQ(-3, control(nullptr, small, sizeof small));
    EXPECT_EQ(-1, control("nonsense", nullptr, 0));
    // None of the refused calls may leave a reply behind.
    EXPECT_EQ("0", Sim("queue"));
}

} // namespace
