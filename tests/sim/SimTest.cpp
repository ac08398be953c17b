// The simulated LPT provider: its configuration text, and the DLL's blocking
// receive, cancel and thread safety through its exports.
#include "KQProvider.h"
#include "KQSimControl.h"
#include "HostProcess.h"
#include "ProviderSetup.h"
#include "SimConfig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {
using kqsim::SimSettings;
using kqsim::DefaultSimSettings;
using kqsim::ParseSimConfig;
using kqsim::SimPrinter;

// Checks the TOML reader with texts held in memory, then loads the simulator DLL and drives it
// through its function table and its text commands. ParseSimConfig either fills the settings or
// refuses the file with a message that gives its name and line. The SimDll fixture writes a file,
// names it in the environment and loads the DLL; requests then queue replies under the caller's id
// and KQPReceive takes them out. Sim commands script replies, reload the configuration and read
// counts. The environment variable and, in one test, the standard error handle belong to the whole
// process, so these tests must run one after another.
TEST(SimConfig, ParsesPrintersAndProviderValues) {
    // The text mixes both line endings, both kinds of quotes, decimal and hex numbers, and a
    // printer whose address comes before its name.
    const char* text =
        "# two printers\n"
        "[provider]\n"
        "address_size = 32\r\n"
        "channel_capacity = 4\n"
        "\n"
        "[[printer]]\n"
        "name = \"Kitchen Printer\"\n"
        "address = \"LPT3\"\n"
        "device_id = \"MFG:K;MDL:1;\"\n"
        "channels = [{ channel = 1, mode = 0x102, extra = 3 }, { channel = 0x20, extra = 65535 }]\n"
        "status = [0x18, 255, 0]\n"
        "[[printer]]\n"
        "address = 'LPT4'\n"
        "name = 'Hall'\n";
    SimSettings s;
    std::string error;
    ASSERT_TRUE(ParseSimConfig(text, "sim.toml", s, error)) << error;
    EXPECT_EQ(32, s.addressSize);
    EXPECT_EQ(4, s.channelCapacity);
    // entry_result is not in the text, so it must come out as its default.
    EXPECT_EQ(0, s.entryResult);
    ASSERT_EQ(2u, s.printers.size());
    const SimPrinter& k = s.printers[0];
    EXPECT_EQ("Kitchen Printer", k.name);
    EXPECT_EQ("LPT3", k.address);
    EXPECT_EQ("MFG:K;MDL:1;", k.deviceId);
    ASSERT_EQ(2u, k.channels.size());
    EXPECT_EQ(0x20u, k.channels[1].channel);
    EXPECT_EQ(0x102, k.channels[0].mode);
    // The second channel gives no mode; just the channel number is required.
    EXPECT_EQ(0, k.channels[1].mode);
    EXPECT_EQ(65535, k.channels[1].extra);
    EXPECT_EQ((std::vector<uint8_t>{0x18, 0xff, 0x00}), k.status);
    EXPECT_EQ("LPT4", s.printers[1].address);

    // An empty file: no printers, default provider values.
    ASSERT_TRUE(ParseSimConfig("", "empty.toml", s, error)) << error;
    // s still holds two printers and an address size of 32 from the parse above, so a successful
    // parse must replace old values and not add to them.
    EXPECT_TRUE(s.printers.empty());
    EXPECT_EQ(64, s.addressSize);
}

// Each mistake is named with the file and the line it is on.
TEST(SimConfig, MistakesNameFileLineAndProblem) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[[printer]]\nname = \"A\"\naddress = \"LPT1\"\nspeed = 9\n",
         "sim.toml:4: unknown key 'speed' in [[printer]] (name, address, device_id, channels, status)"},
        {"[[printer]\n", "sim.toml:1: "},  // the parser's own words follow
        {"[[printer]]\nname = \"A\"\nname = \"B\"\n", "sim.toml:3: "},
        {"[[printer]]\nname = \"A\"\naddress = \"LPT1\"\n[[printer]]\nname = \"a\"\naddress = \"LPT2\"\n",
         "sim.toml:4: printer 'a' is named twice"},
        {"[[printer]]\nname = \"A\"\naddress = \"LPT1\"\nchannels = [{ mode = 2 }]\n",
         "sim.toml:4: a channel needs its channel number"},
        {"[[printer]]\nname = \"A\"\naddress = \"LPT1\"\nchannels = [{ channel = 1, mode = 65536 }]\n",
         "sim.toml:4: mode 65536 is outside 0 to 65535"},
        {"[[printer]]\nname = \"A\"\naddress = \"LPT1\"\nchannels = [1, 2]\n",
         "sim.toml:4: a channel must be a table { channel = N, mode = N, extra = N }"},
        {"[[printer]]\nname = \"A\"\naddress = \"LPT1\"\nstatus = [0x100]\n",
         "sim.toml:4: a status byte 256 is outside 0 to 255"},
        {"[[printer]]\nname = \"A\"\naddress = \"LPT1\"\nstatus = \"18 00\"\n",
         "sim.toml:4: status must be a list of bytes, for instance [0x18, 0x00]"},
        {"[provider]\naddress_size = 0\n", "sim.toml:2: address_size 0 is outside 1 to 4096"},
        {"[provider]\nchannel_capacity = \"8\"\n", "sim.toml:2: channel_capacity must be an integer"},
        {"[provider]\nentry_result = 1.5\n", "sim.toml:2: entry_result must be an integer"},
        {"[provider]\nspeed = 1\n",
         "sim.toml:2: unknown key 'speed' in [provider] (address_size, channel_capacity, entry_result)"},
        {"address_size = 32\n", "sim.toml:1: unknown key 'address_size' (provider, printer)"},
        {"[printer]\nname = \"A\"\n", "sim.toml:1: printer must be a list of tables ([[printer]])"},
        {"\n\n[[printer]]\ndevice_id = \"x\"\naddress = \"LPT1\"\n", "sim.toml:3: [[printer]] needs a name"},
        {"[[printer]]\nname = \"A\"\n", "sim.toml:1: [[printer]] needs an address"},
        {"[[printer]]\nname = \"\"\naddress = \"LPT1\"\n", "sim.toml:2: name must have 1 to 255 characters"},
        {"[[printer]]\nname = 7\naddress = \"LPT1\"\n", "sim.toml:2: name must be a string"},
        {"[provider]\naddress_size = 4\n[[printer]]\nname = \"A\"\naddress = \"LPT1\"\n",
         "sim.toml:5: address 'LPT1' does not fit address_size 4 with its terminator"},
        // The first in the file is told, whatever order the keys sort in.
        {"[[printer]]\nzeta = 1\nname = \"A\"\naddress = \"LPT1\"\nalpha = 2\n",
         "sim.toml:2: unknown key 'zeta' in [[printer]]"},
        {"[[printer]]\nname = \"A\"\naddress = \"LPT1\"\n\"a\\u001b[2Jb\" = 1\n",
         "sim.toml:4: unknown key 'a?[2Jb' in [[printer]]"},
        // The old line format is refused at its first mistake.
        {"addresssize=64\n[LPT Printer A]\naddress=LPT1\n", "sim.toml:2: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from the two built-in printers lets the last check see whether a refused file
        // changed the settings.
        SimSettings s = DefaultSimSettings();
        std::string error;
        EXPECT_FALSE(ParseSimConfig(c.text, "sim.toml", s, error));
        // Only as much as the row gives is compared, so a row can stop where the TOML parser's own
        // wording begins.
        EXPECT_EQ(error.substr(0, std::strlen(c.error)), c.error);
        // The bare position is 12 characters long, so this asks for some text after it, also in
        // the rows that give no more than the position.
        EXPECT_GT(error.size(), std::strlen("sim.toml:1: "));
        EXPECT_EQ(2u, s.printers.size()) << "settings changed by a refused file";
    }
}

// The sample beside the DLL describes exactly the built-in printers.
TEST(SimConfig, SampleFileIsTheDefault) {
    std::string path = kqtest::ExeDir() + "KQPLPTSim.sample.toml";
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, f) << path;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // Closed before the asserts that follow, since a failing one leaves the test at once.
    std::fclose(f);
    SimSettings s;
    std::string error;
    ASSERT_TRUE(ParseSimConfig(text, path, s, error)) << error;
    SimSettings d = DefaultSimSettings();
    EXPECT_EQ(d.addressSize, s.addressSize);
    EXPECT_EQ(d.channelCapacity, s.channelCapacity);
    EXPECT_EQ(d.entryResult, s.entryResult);
    ASSERT_EQ(d.printers.size(), s.printers.size());
    // The list sizes are asserted before each loop because both lists are indexed together; a
    // shorter one would be read past its end. The fields are compared one by one, so a failure
    // shows the value that differs.
    for (size_t i = 0; i < d.printers.size(); ++i) {
        EXPECT_EQ(d.printers[i].name, s.printers[i].name);
        EXPECT_EQ(d.printers[i].address, s.printers[i].address);
        EXPECT_EQ(d.printers[i].deviceId, s.printers[i].deviceId);
        EXPECT_EQ(d.printers[i].status, s.printers[i].status);
        ASSERT_EQ(d.printers[i].channels.size(), s.printers[i].channels.size());
        for (size_t c = 0; c < d.printers[i].channels.size(); ++c) {
            EXPECT_EQ(d.printers[i].channels[c].channel, s.printers[i].channels[c].channel);
            EXPECT_EQ(d.printers[i].channels[c].mode, s.printers[i].channels[c].mode);
            EXPECT_EQ(d.printers[i].channels[c].extra, s.printers[i].channels[c].extra);
        }
    }
}

// Beta gives just the two required keys. The text is a constant because the test with a bad file
// has to put this same one back.
const char kConfig[] =
    "[[printer]]\nname = \"Alpha\"\naddress = \"LPT1\"\ndevice_id = \"ID-A\"\nstatus = [1, 2]\n"
    "[[printer]]\nname = \"Beta\"\naddress = \"LPT2\"\n";

// Replaces the whole file. A failed assertion returns from this helper alone and the caller goes
// on, so a caller that depends on the file fails at its own next check.
void WriteConfig(const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fputs(text, f);
    std::fclose(f);
}

// The DLL, loaded in this process with a configuration file of its own.
class SimDll : public ::testing::Test {
protected:
    // The order matters: the file is complete and its path is in the environment before the DLL is
    // loaded, and the entry is called last to obtain the function table. Every step is asserted,
    // so a test body does not start with a null module or table.
    void SetUp() override {
        char dir[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        m_config = std::string(dir) + "kqsim_" + std::to_string(GetCurrentProcessId()) + ".cfg";
        WriteConfig(m_config, kConfig);
        SetEnvironmentVariableA(KQSIM_ENV_CONFIG, m_config.c_str());
        m_module = LoadLibraryA(kqtest::SimProviderPath().c_str());
        ASSERT_NE(nullptr, m_module);
        auto entry = reinterpret_cast<KQP_GetProviderInfo>(
            reinterpret_cast<void*>(GetProcAddress(m_module, KQP_ENTRY_NAME)));
        ASSERT_NE(nullptr, entry);
        ASSERT_EQ(0, entry(&m_info));
        ASSERT_NE(nullptr, m_info);
    }
    // Also runs when SetUp stopped early, hence the check of the module. The variable is cleared
    // so that later tests in this process do not see a path to a deleted file.
    void TearDown() override {
        if (m_module) FreeLibrary(m_module);
        SetEnvironmentVariableA(KQSIM_ENV_CONFIG, nullptr);
        DeleteFileA(m_config.c_str());
    }
    std::string Sim(const std::string& command) { return kqtest::SimControl(command); }

    std::string m_config;
    HMODULE m_module = nullptr;
    // Filled in by the provider's entry function and not freed here; it is used only while the DLL
    // is loaded.
    ProviderInfo* m_info = nullptr;
};

TEST_F(SimDll, ConfigurationFileIsUsed) {
    EXPECT_EQ("file " + m_config, Sim("config"));
    EXPECT_EQ("Alpha=LPT1; Beta=LPT2", Sim("printers"));
    char address[64];
    unsigned char channels[64];
    // Both the prefix and the printer's name are matched without case, and the address comes back
    // as the file spells it.
    EXPECT_EQ(0, m_info->GetConnectInfo("dodevi:BETA", address, channels));
    EXPECT_STREQ("LPT2", address);
    // A built-in printer is unknown once a file is in use. The failed call raises the total count
    // to 2 but not the count for beta.
    EXPECT_EQ(-1, m_info->GetConnectInfo(KQP_CONNECT_PREFIX "LPT Printer A", address, channels));
    EXPECT_EQ("1", Sim("count connect beta"));
    EXPECT_EQ("2", Sim("count connect"));
}

TEST_F(SimDll, DefaultPrintersWithoutConfiguration) {
    SetEnvironmentVariableA(KQSIM_ENV_CONFIG, nullptr);
    kqtest::ScopedProviderPath path;  // keeps any "Config" value as it was
    ASSERT_TRUE(kqtest::RemoveSimConfigValue());
    // The variable and the stored value have to be gone before this, as the reset looks for the
    // configuration again.
    EXPECT_EQ("ok", Sim("reset"));
    EXPECT_EQ("default", Sim("config"));
    EXPECT_EQ("LPT Printer A=LPT1; LPT Printer B=LPT2", Sim("printers"));
}

// A named file that cannot be used stops the provider, and says why once the
// entry is called; a mended file and a reset bring it back.
TEST_F(SimDll, BadConfigurationStopsTheProvider) {
    // The key is misspelled on the third line, which is the line the message must give.
    WriteConfig(m_config, "[[printer]]\nname = \"Alpha\"\naddres = \"LPT1\"\n");
    auto entry = reinterpret_cast<KQP_GetProviderInfo>(
        reinterpret_cast<void*>(GetProcAddress(m_module, KQP_ENTRY_NAME)));
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
    HANDLE readEnd, writeEnd;
    // The same thread writes to the pipe and reads it later, so the message has to fit in the
    // buffer of 65536 bytes; a full pipe would block the entry call.
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 1 << 16));
    HANDLE oldErr = GetStdHandle(STD_ERROR_HANDLE);
    // Swapped in before the reset and the entry call, so a message from either is caught, and put
    // back before the checks, so their own output goes to the usual place.
    SetStdHandle(STD_ERROR_HANDLE, writeEnd);
    // The reset answers ok even though the file is bad. The mistake comes out in the result of the
    // entry call and in the config command.
    EXPECT_EQ("ok", Sim("reset"));
    ProviderInfo* got = nullptr;
    int32_t result = entry(&got);
    SetStdHandle(STD_ERROR_HANDLE, oldErr);
    // The write end must be closed before the loop below: ReadFile reports the end of a pipe only
    // when no writer is left, and would otherwise wait.
    CloseHandle(writeEnd);
    std::string err;
    char buf[1024];
    DWORD n;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n) err.append(buf, n);
    CloseHandle(readEnd);

    const std::string why = m_config + ":3: unknown key 'addres' in [[printer]]";
    EXPECT_EQ(-1, result);
    // A refused start must not hand out a function table.
    EXPECT_EQ(nullptr, got);
    EXPECT_EQ(0u, Sim("config").find("error " + why)) << Sim("config");
    EXPECT_EQ("", Sim("printers"));
    EXPECT_EQ(0u, err.find("KQPLPTSim: configuration " + why)) << err;
    EXPECT_NE(std::string::npos, err.find("; the simulated provider does not start\n")) << err;

    WriteConfig(m_config, kConfig);
    // A mended file alone changes nothing that is tested here; the reset reads it, and the entry
    // call then succeeds in the same loaded DLL.
    EXPECT_EQ("ok", Sim("reset"));
    EXPECT_EQ(0, entry(&got));
    EXPECT_EQ("Alpha=LPT1; Beta=LPT2", Sim("printers"));

    // A named file that is gone is an error too and does not lead back to the built-in printers.
    // Windows error 2 means that the file was not found. The second delete in TearDown then just
    // fails, and its result is not looked at.
    DeleteFileA(m_config.c_str());
    EXPECT_EQ("ok", Sim("reset"));
    EXPECT_EQ(-1, entry(&got));
    EXPECT_EQ(0u, Sim("config").find("error " + m_config + ": cannot be opened (error 2")) << Sim("config");
}

TEST_F(SimDll, OversizeReplyStaysQueuedUntilFetched) {
    EXPECT_EQ(0, m_info->DeviceIDRequest(5, "lpt1"));
    // size goes in as the capacity and comes out as the reply's length. Two bytes are too few for
    // the four of ID-A, so the first call gives -5 with id and length filled in, and the second
    // can fetch the reply with a larger buffer.
    uint32_t id = 0, size = 2;
    char buffer[16] = {};
    EXPECT_EQ(-5, m_info->KQPReceive(&id, buffer, &size));
    EXPECT_EQ(5u, id);
    EXPECT_EQ(4u, size);
    EXPECT_EQ("1", Sim("queue"));
    size = sizeof buffer;
    // The result of a reply with bytes is their count.
    EXPECT_EQ(4, m_info->KQPReceive(&id, buffer, &size));
    EXPECT_EQ(4u, size);
    EXPECT_EQ(std::string("ID-A"), std::string(buffer, size));
    EXPECT_EQ("0", Sim("queue"));
}

// A flooding provider makes up a reply under a new id whenever none is
// ready; a real reply still comes first, and "flood off" ends it.
TEST_F(SimDll, FloodMakesUpRepliesUnderNewIdsBehindRealOnes) {
    // In this mode a made-up reply announces 1000 bytes but is not kept for fetching, so the next
    // receive gets another one under the following id.
    ASSERT_EQ("ok", Sim("flood claim 1000"));
    uint32_t id = 0, size = 0;
    char buffer[16] = {};
    EXPECT_EQ(-5, m_info->KQPReceive(&id, buffer, &size));
    EXPECT_EQ(1000u, size);
    const uint32_t first = id;
    size = sizeof buffer;
    EXPECT_EQ(-5, m_info->KQPReceive(&id, buffer, &size)) << "a claim is made once, then the next one comes";
    EXPECT_EQ(first + 1, id);
    // The request's reply has to come out although the flood could answer at any time; otherwise
    // real work would starve behind made-up replies.
    EXPECT_EQ(0, m_info->DeviceIDRequest(5, "lpt1"));
    size = sizeof buffer;
    EXPECT_EQ(4, m_info->KQPReceive(&id, buffer, &size));
    EXPECT_EQ(5u, id);

    ASSERT_EQ("ok", Sim("flood huge 100"));
    // Capacity 0 asks for the length alone. Unlike a claim, this reply stays in place, so the
    // second call gets the same id with all its bytes.
    size = 0;
    EXPECT_EQ(-5, m_info->KQPReceive(&id, buffer, &size));
    const uint32_t huge = id;
    char big[100];
    size = sizeof big;
    EXPECT_EQ(100, m_info->KQPReceive(&id, big, &size)) << "a huge one stays until fetched";
    EXPECT_EQ(huge, id);
    // Checking the last of the 100 bytes shows that the reply was copied to its end.
    EXPECT_EQ(99, big[99]);
    ASSERT_EQ("ok", Sim("flood off"));
    EXPECT_EQ("0", Sim("queue"));
    // A flood of zero bytes is refused with an error text.
    EXPECT_EQ(0, Sim("flood claim 0").find("error: "));
}

TEST_F(SimDll, ScriptsApplyInOrder) {
    // Scripts are used up one for each status request, in the order given. Request 1 is refused by
    // its own return value and never reaches the queue, 2 is accepted and fails in the receive, 3
    // gets the scripted bytes, and 4 falls back to the configured 1 and 2.
    ASSERT_EQ("ok", Sim("next status refuse -9"));
    ASSERT_EQ("ok", Sim("next status fail -12"));
    ASSERT_EQ("ok", Sim("next status reply 0a 0b"));
    EXPECT_EQ(-9, m_info->StatusRequest(1, "LPT1", 0));
    EXPECT_EQ(0, m_info->StatusRequest(2, "LPT1", 0));
    EXPECT_EQ(0, m_info->StatusRequest(3, "LPT1", 0));
    EXPECT_EQ(0, m_info->StatusRequest(4, "LPT1", 0));
    uint32_t id = 0, size = 0;
    unsigned char buffer[8];
    size = sizeof buffer;
    EXPECT_EQ(-12, m_info->KQPReceive(&id, buffer, &size));
    EXPECT_EQ(2u, id);
    EXPECT_EQ(0u, size);
    // Set again before each receive, because the call before left the length of its reply there:
    // after the failure it is 0, and 0 would be taken as the capacity.
    size = sizeof buffer;
    EXPECT_EQ(2, m_info->KQPReceive(&id, buffer, &size));
    EXPECT_EQ(3u, id);
    ASSERT_EQ(2u, size);
    EXPECT_EQ(0x0b, buffer[1]);
    size = sizeof buffer;
    EXPECT_EQ(2, m_info->KQPReceive(&id, buffer, &size));
    EXPECT_EQ(4u, id);
    EXPECT_EQ(2u, size);
    EXPECT_EQ(0x02, buffer[1]);
    // The refused request counts as well, so four calls are reported though three replies came
    // out.
    EXPECT_EQ("4", Sim("count status alpha"));
    EXPECT_EQ("0", Sim("count status beta"));
    EXPECT_EQ(0, std::string(Sim("next status explode")).find("error: "));
    // A mistaken or missing command word lists them all.
    const std::string all = "(commands: ping, reset, config, printers, printer, set, count, queue, next, push, flood, "
                            "cancel, lastsend, laststatus)";
    // Just the first word is quoted as the command, without its argument. A text of blanks counts
    // as having no command.
    EXPECT_EQ("error: unknown command 'frob' " + all, Sim("frob 1"));
    EXPECT_EQ("error: no command " + all, Sim("  "));
}

TEST_F(SimDll, DelayedReplyDoesNotHoldBackReadyOnes) {
    // The reply that is not yet due stands first in the queue. The receive must hand out id 2 and
    // leave the other one, which the count of 1 confirms.
    ASSERT_EQ("ok", Sim("push 1 0 after 600000"));
    ASSERT_EQ("ok", Sim("push 2 0"));
    uint32_t id = 0, size = 0;
    char b[1];
    EXPECT_EQ(0, m_info->KQPReceive(&id, b, &size));
    EXPECT_EQ(2u, id);
    EXPECT_EQ("1", Sim("queue"));
}

TEST_F(SimDll, CancelReleasesABlockedReceiveAndOtherwiseTheNext) {
    // Atomic because the waiter's thread writes it; 1 is a value the test does not expect, so a
    // receive that stored nothing is noticed.
    std::atomic<int32_t> result{1};
    std::thread waiter([&] {
        uint32_t id = 99, size = 0;
        char b[1];
        result = m_info->KQPReceive(&id, b, &size);
    });
    // Either the call is already blocked or it comes after the cancel: both give -6.
    m_info->ReceiveCancel();
    waiter.join();
    EXPECT_EQ(-6, result.load());

    // No receive is waiting now, so the cancel is held for the next call. It comes before the
    // ready reply, sets id to 0 and is used up; the reply is then delivered as usual.
    m_info->ReceiveCancel();
    ASSERT_EQ("ok", Sim("push 1 0"));
    uint32_t id = 7, size = 0;
    char b[1];
    EXPECT_EQ(-6, m_info->KQPReceive(&id, b, &size));
    EXPECT_EQ(0u, id);
    EXPECT_EQ(0, m_info->KQPReceive(&id, b, &size));
    EXPECT_EQ(1u, id);
}

TEST_F(SimDll, ConcurrentRequestsAllComeBack) {
    const int kThreads = 4, kEach = 250;
    // Ids are t * 250 + i and so run from 0 to 999 without repeats, for example 3 * 250 + 249 =
    // 999. One thread writes the counters and the test reads them after the join, so no lock is
    // needed.
    std::vector<int> seen(kThreads * kEach, 0);
    std::thread receiver([&] {
        for (int n = 0; n < kThreads * kEach; ++n) {
            uint32_t id = 0, size = 0;
            char b[8];
            int32_t r = m_info->KQPReceive(&id, b, &size);
            // The replies of LPT1 have two bytes and do not fit in 0, so they take a second call
            // with room for 8. No other receiver may run here, since it could take the reply
            // between the two calls.
            if (r == -5) {
                size = sizeof b;
                r = m_info->KQPReceive(&id, b, &size);
            }
            // Failed receives leave their counter at 0, and a reply delivered twice makes it 2.
            // Both show up in the loop at the end.
            if (r >= 0 && id < seen.size()) ++seen[id];
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                uint32_t id = static_cast<uint32_t>(t * kEach + i);
                if (i % 2)
                    m_info->StatusRequest(id, "LPT1", 0);
                else
                    m_info->Send(id, "LPT2", 0, "abc", 3);
                // Reads a count while other threads change it, so the control commands take part
                // in the concurrency that is tested.
                if (i % 50 == 0) kqtest::SimControl("count send");
            }
        });
    for (auto& s : senders) s.join();
    // The receiver stops after 1000 receives and not on a signal, so a missing reply keeps it
    // blocked here.
    receiver.join();
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(1, seen[i]) << i;
    // The even steps send to LPT2, which is Beta: 125 for each of 4 threads, 500 in all.
    EXPECT_EQ(std::to_string(kThreads * kEach / 2), Sim("count send beta"));
}

TEST_F(SimDll, BadCallsAreRefused) {
    uint32_t id, size = 4;
    // A missing id, buffer or data pointer gives -4; a missing or unknown address gives -1. The
    // null data is sent with a length of 5, so there would be bytes to read.
    EXPECT_EQ(-4, m_info->KQPReceive(nullptr, nullptr, &size));
    EXPECT_EQ(-4, m_info->KQPReceive(&id, nullptr, &size));
    EXPECT_EQ(-1, m_info->DeviceIDRequest(1, nullptr));
    EXPECT_EQ(-1, m_info->Send(1, "LPT7", 0, "x", 1));
    EXPECT_EQ(-4, m_info->Send(1, "LPT1", 0, nullptr, 5));
    EXPECT_EQ(-1, m_info->GetConnectInfo(nullptr, nullptr, nullptr));
    KQSim_Control control =
        reinterpret_cast<KQSim_Control>(reinterpret_cast<void*>(GetProcAddress(m_module, KQSIM_CONTROL_NAME)));
    ASSERT_NE(nullptr, control);
    char small[3];
    // The answer is longer than the buffer, so it is cut to two characters and a terminator, and
    // -2 reports the cut.
    EXPECT_EQ(-2, control("printers", small, sizeof small));
    EXPECT_STREQ("Al", small);
    EXPECT_EQ(-3, control(nullptr, small, sizeof small));
    // An unknown command gives its error code even with no buffer for the text.
    EXPECT_EQ(-1, control("nonsense", nullptr, 0));
    // The requests refused above must not have queued anything.
    EXPECT_EQ("0", Sim("queue"));
}

} // namespace
