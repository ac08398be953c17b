// The provider caller against the simulated provider, loaded from the
// registry path; replies are read from a stand-in RECEIVE_THREAD.
#include "CallKQPLPT.h"
#include "ProviderSetup.h"
#include "ReplySink.h"
#include "Request.h"
#include "TraceFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Every trace of this process goes to one file, named before the first call.
const std::string g_tracePath = [] {
    std::string path = kqtest::TraceFile::NewPath("provider");
    SetEnvironmentVariableA("EKQ_TRACE_FILE", path.c_str());
    SetEnvironmentVariableA("EKQ_TRACE_MASK", "ffffffff");
    return path;
}();

const DWORD kWait = 20000;

DWORD ThreadOfLine(const std::string& line) {
    unsigned long pid = 0, tid = 0;
    char time[32];
    return sscanf(line.c_str(), "%31s %lu %lu", time, &pid, &tid) == 3 ? tid : 0;
}

// Text of the last trace line that the given thread wrote.
std::string LastTextOf(const kqtest::TraceFile& trace, DWORD tid) {
    std::string last;
    for (const std::string& line : trace.Lines())
        if (ThreadOfLine(line) == tid) last = line.substr(line.find(" | ") + 3);
    return last;
}

class CallKQPLPT : public ::testing::Test {
protected:
    kqtest::TraceFile trace{g_tracePath};
    kqtest::ScopedProviderPath path;
    ReplySink sink;

    void SetUp() override {
        mark = trace.Lines().size();
        ASSERT_TRUE(kqtest::RemoveSimConfigValue());
    }
    // Trace texts written since this test began.
    std::vector<std::string> NewTexts() const {
        std::vector<std::string> t = trace.Texts();
        return std::vector<std::string>(t.begin() + static_cast<long>(std::min(mark, t.size())), t.end());
    }
    size_t CountNew(const std::string& text) const {
        size_t n = 0;
        for (const std::string& t : NewTexts()) n += t.find(text) != std::string::npos;
        return n;
    }
    // Starts a caller on the simulated provider and waits until its reply
    // thread is on its way into KQPReceive.
    void Start(CCallKQPLPT& caller) {
        ASSERT_TRUE(path.Set(kqtest::SimProviderPath()));
        ASSERT_EQ(1, caller.Initialize(sink.ThreadId()));
        ASSERT_TRUE(trace.WaitFor("[KQPRECEIVE_THREAD] KQPReceive(IN)", kWait));
    }

    size_t mark = 0;
};

TEST_F(CallKQPLPT, MissingKeyIsCreatedAndLoadFails) {
    ASSERT_TRUE(path.RemoveKey());
    ASSERT_FALSE(kqtest::ProviderKeyExists());
    CCallKQPLPT caller;
    EXPECT_EQ(0, caller.Initialize(sink.ThreadId()));
    EXPECT_TRUE(kqtest::ProviderKeyExists());
    EXPECT_EQ(1u, CountNew("[eKQAPI:eKQLPDEV] [CCallKQPLPT] Initialize, ERROR: callAPI: can't load KQP"));
    EXPECT_FALSE(caller.Loaded());
    // Without a provider there is nothing to cancel or wait for.
    caller.Shutdown();
    EXPECT_EQ(0u, CountNew("Receive cancel"));
    EXPECT_EQ(0u, CountNew("WaitForSingleObject failed"));
}

// A path of exactly `length` characters naming the simulated provider:
// ".\" steps are padded into the folder part.
std::string SimPathOfLength(size_t length) {
    std::string sim = kqtest::SimProviderPath();
    size_t slash = sim.find_last_of('\\');
    std::string folder = sim.substr(0, slash + 1), file = sim.substr(slash + 1);
    std::string pad;
    while (folder.size() + pad.size() + file.size() + 2 <= length) pad += ".\\";
    if (folder.size() + pad.size() + file.size() < length) pad += "\\";  // a doubled separator
    return folder + pad + file;
}

TEST_F(CallKQPLPT, PathValueIsCheckedBeforeLoading) {
    // The value's buffer holds MAX_PATH bytes: 259 characters and the terminator.
    const std::string p259 = SimPathOfLength(MAX_PATH - 1);
    const std::string p260 = SimPathOfLength(MAX_PATH);
    ASSERT_EQ(259u, p259.size());
    ASSERT_EQ(260u, p260.size());
    const DWORD number = 42;
    const std::string p300 = std::string(300, 'a') + ".dll";
    struct Case {
        const char* what;
        bool remove;
        DWORD type;
        const void* data;
        DWORD size;
        int loaded;
    } cases[] = {
        {"missing value", true, 0, nullptr, 0, 0},
        {"not a text", false, REG_DWORD, &number, sizeof number, 0},
        {"binary", false, REG_BINARY, p259.c_str(), 259, 0},
        {"empty text", false, REG_SZ, "", 1, 0},
        {"no such file", false, REG_SZ, "Z:\\no\\such\\provider.dll", 25, 0},
        {"259 characters", false, REG_SZ, p259.c_str(), 260, 1},
        {"259 characters, no terminator stored", false, REG_SZ, p259.c_str(), 259, 1},
        {"260 characters", false, REG_SZ, p260.c_str(), 261, 0},
        {"260 characters, no terminator stored", false, REG_SZ, p260.c_str(), 260, 0},
        {"300 characters", false, REG_SZ, p300.c_str(), static_cast<DWORD>(p300.size() + 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.remove)
            ASSERT_TRUE(path.RemoveValue());
        else
            ASSERT_TRUE(path.SetRaw(c.type, c.data, c.size));
        size_t before = CountNew("can't load KQP");
        {
            CCallKQPLPT caller;
            EXPECT_EQ(c.loaded, caller.Initialize(sink.ThreadId()));
            EXPECT_EQ(c.loaded == 0, CountNew("can't load KQP") == before + 1);
            caller.Shutdown();
        }
        // A cut path must never have loaded anything.
        EXPECT_EQ(nullptr, GetModuleHandleA("KQPLPTSim.dll"));
    }
    EXPECT_EQ(0u, sink.Count());
}

TEST_F(CallKQPLPT, FailingEntryLeavesTheLibraryLoadedAndNoThread) {
    ASSERT_TRUE(path.Set(kqtest::SimProviderPath()));
    HMODULE own = LoadLibraryA(kqtest::SimProviderPath().c_str());
    ASSERT_NE(nullptr, own);
    ASSERT_EQ("ok", kqtest::SimControl("set entryresult 1"));
    {
        CCallKQPLPT caller;
        EXPECT_EQ(0, caller.Initialize(sink.ThreadId()));
        EXPECT_EQ(1u, CountNew("can't load KQP"));
        FreeLibrary(own);
        EXPECT_NE(nullptr, GetModuleHandleA("KQPLPTSim.dll")) << "the caller keeps it until Shutdown";
        EXPECT_EQ("0", kqtest::SimControl("count receive"));
        caller.Shutdown();
        EXPECT_EQ(0u, CountNew("[KQPRECEIVE_THREAD]"));
        EXPECT_EQ(0u, CountNew("Receive cancel"));
        EXPECT_EQ(nullptr, GetModuleHandleA("KQPLPTSim.dll")) << "Shutdown frees it";
    }
}

TEST_F(CallKQPLPT, RepliesArePostedAsRecords) {
    CCallKQPLPT caller;
    Start(caller);
    // Too large for the first call (size 0), then fetched whole.
    ASSERT_EQ("ok", kqtest::SimControl("push 9 0 size 300"));
    ASSERT_EQ("ok", kqtest::SimControl("push 7 -3"));
    ASSERT_EQ("ok", kqtest::SimControl("push 5 0"));
    ASSERT_EQ("ok", kqtest::SimControl("push 3 12 hex 01 02 03"));
    ASSERT_TRUE(sink.WaitFor(4, kWait));
    std::vector<CRequest*> r = sink.Records();

    EXPECT_EQ(0, r[0]->providerReturn);
    EXPECT_EQ(9u, r[0]->requestId);
    ASSERT_EQ(300, r[0]->DataLength());
    for (int i = 0; i < 300; ++i) ASSERT_EQ(static_cast<unsigned char>(i), r[0]->Data()[i]);

    EXPECT_EQ(-3, r[1]->providerReturn);
    EXPECT_EQ(7u, r[1]->requestId);
    EXPECT_EQ(nullptr, r[1]->Data());
    EXPECT_EQ(0xFF010003u, static_cast<uint32_t>(CCallKQPLPT::ConvertReturnCode(r[1]->providerReturn)));

    EXPECT_EQ(0, r[2]->providerReturn);
    EXPECT_EQ(5u, r[2]->requestId);
    EXPECT_EQ(nullptr, r[2]->Data());
    EXPECT_EQ(0, r[2]->DataLength());

    EXPECT_EQ(12, r[3]->providerReturn);
    EXPECT_EQ(3u, r[3]->requestId);
    ASSERT_EQ(3, r[3]->DataLength());
    EXPECT_EQ(0, std::memcmp(r[3]->Data(), "\x01\x02\x03", 3));

    for (CRequest* rec : r) {
        EXPECT_EQ(0u, rec->commandType);
        EXPECT_EQ(nullptr, rec->PrinterName());
        EXPECT_EQ(nullptr, rec->PAddress());
    }
    // Replies with bytes take two calls (size 0 first), the others one each.
    EXPECT_EQ("6", kqtest::SimControl("count receive"));
    caller.Shutdown();
    EXPECT_EQ(4u, sink.Count());
    EXPECT_EQ(0u, sink.NullRecords());
}

TEST_F(CallKQPLPT, CancelledReceiveEndsTheThreadWithoutPosting) {
    CCallKQPLPT caller;
    Start(caller);
    DWORD replyThread = trace.ThreadOf("[eKQAPI:kQPLPDEV] [KQPRECEIVE_THREAD_HANDLER] (IN)");
    ASSERT_NE(0u, replyThread);
    // Shutdown releases the blocked receive (-6) and waits for the thread.
    caller.Shutdown();
    EXPECT_EQ(1u, CountNew("[eKQAPI:eKQLPDEV] [CCallKQPLPT] Receive cancel "));
    EXPECT_EQ(0u, CountNew("WaitForSingleObject failed"));
    EXPECT_EQ("[eKQAPI:kQPLPDEV] [KQPRECEIVE_THREAD] (OUT)", LastTextOf(trace, replyThread));
    EXPECT_EQ(0u, CountNew("KQPReceive(OUT)"));
    EXPECT_EQ(0u, sink.Count());
}

// A reply too large to pass on is taken out of the provider's queue when it
// can be (up to the hard limit) and its request answered as failed, once;
// one too large even for that stays with the provider, is answered once, and
// is asked for again only after growing pauses, not in a tight loop.
TEST_F(CallKQPLPT, TooLargeRepliesAreAnsweredOnceAndNeverSpun) {
    CCallKQPLPT caller;
    Start(caller);
    ASSERT_EQ("ok", kqtest::SimControl("push 4 0 huge 20000000"));
    ASSERT_EQ("ok", kqtest::SimControl("push 3 0 hex 01"));
    ASSERT_TRUE(sink.WaitFor(2, kWait));
    std::vector<CRequest*> r = sink.Records();
    EXPECT_EQ(4u, r[0]->requestId);
    EXPECT_EQ(-5, r[0]->providerReturn);
    EXPECT_EQ(nullptr, r[0]->Data());
    EXPECT_EQ(3u, r[1]->requestId);
    EXPECT_EQ("0", kqtest::SimControl("queue"));
    EXPECT_EQ(1u, CountNew("reply too large 20000000, discarded [requestId:4]"));

    ASSERT_EQ("ok", kqtest::SimControl("push 6 0 huge 100000000"));
    ASSERT_EQ("ok", kqtest::SimControl("push 8 0 hex aa"));
    ASSERT_TRUE(sink.WaitFor(3, kWait));
    const int before = std::stoi(kqtest::SimControl("count receive"));
    Sleep(2000);
    const int asked = std::stoi(kqtest::SimControl("count receive")) - before;
    EXPECT_LT(asked, 40) << "asked for the same reply in a loop";
    EXPECT_GT(asked, 0) << "never asked again";
    EXPECT_EQ(3u, sink.Count()) << "answered more than once, or the one behind it passed";
    // Once the provider lets go of it, the reply behind it comes.
    ASSERT_EQ("ok", kqtest::SimControl("forget 6"));
    ASSERT_TRUE(sink.WaitFor(4, kWait));
    r = sink.Records();
    EXPECT_EQ(6u, r[2]->requestId);
    EXPECT_EQ(-5, r[2]->providerReturn);
    EXPECT_EQ(8u, r[3]->requestId);
    EXPECT_EQ(0, r[3]->providerReturn);
    caller.Shutdown();
    EXPECT_EQ(4u, sink.Count());
}

// A reply that claims a size and is gone when the buffer is offered: the
// reply that comes instead is taken as it is, and the claimant is answered
// as failed, so that no request is left unanswered.
TEST_F(CallKQPLPT, ClaimedReplyThatVanishesIsStillAnswered) {
    CCallKQPLPT caller;
    Start(caller);
    ASSERT_EQ("ok", kqtest::SimControl("push 1 0 claim 100"));
    ASSERT_EQ("ok", kqtest::SimControl("push 2 1 hex bb"));
    ASSERT_TRUE(sink.WaitFor(2, kWait));
    std::vector<CRequest*> r = sink.Records();
    EXPECT_EQ(2u, r[0]->requestId);
    ASSERT_EQ(1, r[0]->DataLength());
    EXPECT_EQ(0xBB, r[0]->Data()[0]);
    EXPECT_EQ(1u, r[1]->requestId);
    EXPECT_EQ(-5, r[1]->providerReturn);
    caller.Shutdown();
    EXPECT_EQ(2u, sink.Count());
}

// Only the cancel of Shutdown ends the thread. A -6 the device did not ask
// for answers the request it names and the thread goes on; when it repeats,
// the provider is asked again only after pauses.
TEST_F(CallKQPLPT, StrayCancelIsAnsweredAndTheThreadGoesOn) {
    CCallKQPLPT caller;
    Start(caller);
    ASSERT_EQ("ok", kqtest::SimControl("push 77 -6"));
    ASSERT_TRUE(sink.WaitFor(1, kWait));
    EXPECT_EQ(77u, sink.Records()[0]->requestId);
    EXPECT_EQ(0xF0010004u, static_cast<uint32_t>(CCallKQPLPT::ConvertReturnCode(sink.Records()[0]->providerReturn)));
    for (int i = 0; i < 5; ++i) ASSERT_EQ("ok", kqtest::SimControl("push 0 -6"));
    ASSERT_EQ("ok", kqtest::SimControl("push 78 0"));
    ASSERT_TRUE(sink.WaitFor(2, kWait)) << "the thread ended on a -6 nobody asked for";
    EXPECT_EQ(78u, sink.Records()[1]->requestId);
    EXPECT_EQ(6u, CountNew("Receive ERROR -6 without a cancel"));
    EXPECT_EQ(0u, CountNew("[KQPRECEIVE_THREAD] (OUT)"));
    caller.Shutdown();
    EXPECT_EQ(1u, CountNew("[KQPRECEIVE_THREAD] (OUT)"));
    EXPECT_EQ(2u, sink.Count());
}

// Repeated stray cancels: asked again only after growing pauses.
TEST_F(CallKQPLPT, RepeatedStrayCancelsAreNotSpun) {
    CCallKQPLPT caller;
    Start(caller);
    for (int i = 0; i < 500; ++i) ASSERT_EQ("ok", kqtest::SimControl("push 0 -6"));
    Sleep(2000);
    EXPECT_LT(std::stoi(kqtest::SimControl("count receive")), 40);
    caller.Shutdown();
    EXPECT_EQ(1u, CountNew("[KQPRECEIVE_THREAD] (OUT)"));
    EXPECT_EQ(0u, sink.Count());
}

// The cancel of Shutdown ends the thread whichever call meets it, the
// second call of a too-large reply included; the provider library is freed
// once the thread is gone.
TEST_F(CallKQPLPT, ShutdownEndsTheThreadInTheSecondCallAndFreesTheProvider) {
    CCallKQPLPT caller;
    Start(caller);
    ASSERT_EQ("ok", kqtest::SimControl("push 1 0 claim 100"));
    // The first call has answered -5, the second waits for a reply.
    DWORD start = GetTickCount();
    while (kqtest::SimControl("count receive") != "1" && GetTickCount() - start < kWait) Sleep(10);
    ASSERT_EQ("1", kqtest::SimControl("count receive"));
    caller.Shutdown();
    EXPECT_EQ(1u, CountNew("[KQPRECEIVE_THREAD] (OUT)"));
    EXPECT_EQ(nullptr, GetModuleHandleA("KQPLPTSim.dll")) << "provider not freed after its thread ended";
    EXPECT_FALSE(caller.Loaded());
    CRequest late;
    late.requestId = 5;
    caller.StatusRequest(&late);  // after Shutdown: no provider to call
    EXPECT_GT(0, late.providerReturn);
    EXPECT_EQ(0u, sink.Count());
}

TEST_F(CallKQPLPT, RequestOperationsReachTheProviderAndReplyLater) {
    CCallKQPLPT caller;
    Start(caller);
    EXPECT_EQ(64, caller.AddressSize());
    EXPECT_EQ(8, caller.ChannelCapacity());

    CRequest connect;
    connect.SetPrinterName(KQP_CONNECT_PREFIX "lpt printer a");
    caller.GetConnectInfo(&connect);
    ASSERT_EQ(2, connect.providerReturn);
    EXPECT_STREQ("LPT1", connect.PAddress());
    EXPECT_EQ(64, connect.PAddressSize());
    ASSERT_EQ(2, connect.ChannelCount());
    EXPECT_EQ(1u, connect.ChannelInfo()[0].channel);
    EXPECT_EQ(0x0102u, connect.ChannelInfo()[0].mode);
    EXPECT_EQ(1u, connect.ChannelInfo()[0].extra);

    CRequest deviceId;
    deviceId.requestId = 11;
    deviceId.SetPAddress("LPT1", 64);
    caller.DeviceIDRequest(&deviceId);
    EXPECT_EQ(0, deviceId.providerReturn);

    CRequest status;
    status.requestId = 12;
    status.SetPAddress("lpt2", 64);
    status.SetParameter(3);
    caller.StatusRequest(&status);
    EXPECT_EQ(0, status.providerReturn);

    CRequest send;
    send.requestId = 13;
    send.SetPAddress("LPT1", 64);
    send.SetParameter(7);
    send.SetData("\x1b@hello", 7);
    caller.Send(&send);
    EXPECT_EQ(0, send.providerReturn);

    CRequest unknown;
    unknown.requestId = 14;
    unknown.SetPAddress("LPT9", 64);
    caller.StatusRequest(&unknown);
    EXPECT_EQ(-1, unknown.providerReturn);

    ASSERT_TRUE(sink.WaitFor(3, kWait));
    std::vector<CRequest*> r = sink.Records();
    ASSERT_EQ(3u, r.size());
    EXPECT_EQ(11u, r[0]->requestId);
    const char* id = "MFG:ZSim;MDL:LPT Printer A;CMD:SIMTEXT,SIMRASTER;CLS:PRINTER;";
    ASSERT_EQ(static_cast<int>(std::strlen(id)), r[0]->DataLength());
    EXPECT_EQ(0, std::memcmp(id, r[0]->Data(), std::strlen(id)));
    EXPECT_EQ(12u, r[1]->requestId);
    ASSERT_EQ(2, r[1]->DataLength());
    EXPECT_EQ(0, std::memcmp("\x10\x01", r[1]->Data(), 2));
    EXPECT_EQ(13u, r[2]->requestId);
    ASSERT_EQ(4, r[2]->DataLength());
    EXPECT_EQ(0, std::memcmp("\x07\x00\x00\x00", r[2]->Data(), 4));
    EXPECT_EQ("3", kqtest::SimControl("laststatus LPT Printer B"));
    EXPECT_EQ("7 7 1b 40 68 65 6c 6c 6f", kqtest::SimControl("lastsend lpt printer a"));
    EXPECT_EQ("1", kqtest::SimControl("count connect LPT Printer A"));
    EXPECT_EQ("2", kqtest::SimControl("count status"));
    caller.Shutdown();
}

TEST_F(CallKQPLPT, ConnectInfoResultsAndAddressBounds) {
    HMODULE own = LoadLibraryA(kqtest::SimProviderPath().c_str());
    ASSERT_NE(nullptr, own);
    // A small address buffer, so that a provider that fills it without a
    // terminator is easy to tell.
    ASSERT_EQ("ok", kqtest::SimControl("set addresssize 8"));
    ASSERT_EQ("ok", kqtest::SimControl("printer LPT3 No Channels"));
    {
        CCallKQPLPT caller;
        Start(caller);
        ASSERT_EQ(8, caller.AddressSize());

        CRequest none;
        none.SetPrinterName(KQP_CONNECT_PREFIX "No Channels");
        caller.GetConnectInfo(&none);
        EXPECT_EQ(0, none.providerReturn);
        EXPECT_EQ(nullptr, none.ChannelInfo());
        EXPECT_STREQ("LPT3", none.PAddress());
        EXPECT_EQ(8, none.PAddressSize());

        CRequest unknown;
        unknown.SetPrinterName(KQP_CONNECT_PREFIX "Nobody");
        caller.GetConnectInfo(&unknown);
        EXPECT_EQ(-1, unknown.providerReturn);
        EXPECT_EQ(nullptr, unknown.ChannelInfo());
        EXPECT_STREQ("", unknown.PAddress());

        ASSERT_EQ("ok", kqtest::SimControl("next connect unterminated"));
        CRequest full;
        full.SetPrinterName(KQP_CONNECT_PREFIX "LPT Printer A");
        caller.GetConnectInfo(&full);
        EXPECT_EQ(2, full.providerReturn);
        EXPECT_STREQ("LPT1XXX", full.PAddress());

        ASSERT_EQ("ok", kqtest::SimControl("next connect refuse -2"));
        CRequest refused;
        refused.SetPrinterName(KQP_CONNECT_PREFIX "LPT Printer A");
        caller.GetConnectInfo(&refused);
        EXPECT_EQ(-2, refused.providerReturn);
        EXPECT_EQ(nullptr, refused.ChannelInfo());
        caller.Shutdown();
    }
    FreeLibrary(own);
}

TEST_F(CallKQPLPT, OperationsWithoutRecordOrProvider) {
    CCallKQPLPT idle;
    CRequest record;
    record.requestId = 21;
    idle.GetConnectInfo(&record);
    EXPECT_EQ(-2, record.providerReturn);
    idle.StatusRequest(&record);
    EXPECT_GT(0, record.providerReturn);
    idle.Shutdown();

    CCallKQPLPT caller;
    Start(caller);
    caller.GetConnectInfo(nullptr);
    caller.DeviceIDRequest(nullptr);
    caller.StatusRequest(nullptr);
    caller.Send(nullptr);
    EXPECT_EQ(1u, CountNew("[eKQAPI:eKQLPDEV] [CCallKQPLPT] GetConnectInfo ERROR queue is NULL [requestId:"));
    EXPECT_EQ(1u, CountNew("[eKQAPI:eKQLPDEV] [CCallKQPLPT] DeviceIDRequest ERROR queue is NULL [requestId:"));
    EXPECT_EQ(1u, CountNew("[eKQAPI:eKQLPDEV] [CCallKQPLPT] StatusRequest ERROR queue is NULL [requestId:"));
    EXPECT_EQ(1u, CountNew("[eKQAPI:eKQLPDEV] [CCallKQPLPT] Send ERROR queue is NULL [requestId:"));
    EXPECT_EQ("0", kqtest::SimControl("count connect"));
    EXPECT_EQ("0", kqtest::SimControl("count send"));
    caller.Shutdown();
}

} // namespace
