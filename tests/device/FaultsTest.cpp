// Faults the started device must survive, each made across processes: the
// device runs in the service host, the misbehaving module in faultpeer.exe,
// and the well-behaved module in this process.
#include "ChildProcess.h"
#include "Requests.h"
#include "StartedDevice.h"
#include "eKQModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kqtest {
namespace {

const char kPrinterA[] = "LPT Printer A";
const char kPrinterB[] = "LPT Printer B";
const DWORD kWaitMs = 10000;

std::string PeerName(const char* tag) {
    static unsigned n = 0;
    char name[32];
    std::snprintf(name, sizeof name, "KF%s%lu_%u", tag, GetCurrentProcessId(), ++n);
    return name;
}

// Waits until the trace holds text at least count times.
bool WaitCount(const TraceFile& trace, const std::string& text, size_t count, DWORD timeoutMs = kWaitMs) {
    DWORD start = GetTickCount();
    while (trace.Count(text) < count) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(20);
    }
    return true;
}

// Reads the sink until `total` answers came or the wait runs out; their
// packet ids in order of arrival.
std::vector<unsigned> DrainAll(kqbench::ChildProcess& sink, size_t total) {
    std::vector<unsigned> ids;
    DWORD start = GetTickCount();
    while (ids.size() < total && GetTickCount() - start < 30000) {
        std::string line;
        if (!sink.Send("drain") || !sink.ReadLine(line, kWaitMs) || line.compare(0, 8, "drained ") != 0) break;
        std::istringstream in(line.substr(8));
        unsigned n = 0, id = 0;
        in >> n;
        while (in >> id) ids.push_back(id);
        if (n == 0) Sleep(20);
    }
    return ids;
}

class Faults : public StartedDevice {
protected:
    void SetUp() override {
        StartedDevice::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(m_trace->WaitFor("[KQSD_SERVICECONTROL] start(OUT)", kWaitMs)) << "device did not start";
        ExpectServed("before the fault");
    }

    void TearDown() override {
        for (auto& p : m_peers) p->Kill();
        StartedDevice::TearDown();
    }

    kqbench::ChildProcess& StartPeer(const std::string& args, const std::string& readyLine,
                                     DWORD timeoutMs = kWaitMs) {
        m_peers.emplace_back(new kqbench::ChildProcess);
        kqbench::ChildProcess& p = *m_peers.back();
        EXPECT_TRUE(p.Start("faultpeer.exe", args)) << args;
        std::string line = p.WaitLine(readyLine, timeoutMs);
        EXPECT_EQ(line.substr(0, readyLine.size()), readyLine) << args;
        return p;
    }

    // The module in this process gets a successful status answer.
    void ExpectServed(const char* when) {
        std::optional<Message> m = m_module.Request(Status(0, kPrinterA));
        ASSERT_TRUE(m) << "no answer " << when;
        ASSERT_EQ(m_module.WaitDelivery(kWaitMs), 0) << when;
        ekq::Answer a = m->Decode();
        EXPECT_EQ(a.kind, ekq::AnswerKind::Response) << when << ": " << m->Describe();
        EXPECT_TRUE(ekq::Succeeded(a.returnCode)) << when << ": " << m->Describe();
    }

    // Request id of the device's answer to `destination`, from its trace.
    std::string RequestIdFor(const std::string& destination) {
        const std::string key = "[RESPONSE_TO_MODULE] send [ requestId:";
        for (const std::string& text : m_trace->Texts()) {
            size_t p = text.find(key);
            if (p == std::string::npos || text.find("destination:" + destination + ",") == std::string::npos) continue;
            p += key.size();
            return text.substr(p, text.find(',', p) - p);
        }
        return std::string();
    }

    // Waits until the provider has been asked `more` status requests beyond
    // `before` (Sim "count status"), and a little longer for their replies to
    // reach the sender.
    bool WaitStatusCalls(long before, long more, DWORD timeoutMs = 90000) {
        DWORD start = GetTickCount();
        while (std::stol(Sim("count status")) < before + more) {
            if (GetTickCount() - start > timeoutMs) return false;
            Sleep(50);
        }
        Sleep(200);
        return true;
    }

    // The host's `stats` field (private, cpu, ...); -1 when it is missing.
    long long HostStat(const std::string& field) {
        std::string line = m_host.Command("stats");
        size_t p = line.find(" " + field + "=");
        return p == std::string::npos ? -1 : std::stoll(line.substr(p + field.size() + 2));
    }

    // `count` round trips of the module in this process, each answered in
    // time; the milliseconds they took.
    DWORD ServeMany(int count, const char* when) {
        DWORD start = GetTickCount();
        for (int i = 0; i < count && !HasFatalFailure(); ++i) {
            std::optional<Message> m = m_module.Request(Status(0, kPrinterA), 5000);
            EXPECT_TRUE(m) << "no answer within 5 s " << when << ", round trip " << i;
            if (!m) break;
            EXPECT_EQ(m_module.WaitDelivery(kWaitMs), 0) << when;
        }
        return GetTickCount() - start;
    }

    std::vector<std::unique_ptr<kqbench::ChildProcess>> m_peers;
};

// A module dies holding the device's mailbox mutex, with the ring intact or
// left pointing outside the segment: the next taker of the abandoned mutex
// repairs what needs repair and the device goes on serving.
TEST_F(Faults, ModuleKilledHoldingTheDevicesMailboxMutex) {
    for (int scribble = 0; scribble < 2; ++scribble) {
        SCOPED_TRACE(scribble ? "ring damaged" : "ring intact");
        kqbench::ChildProcess& peer =
            StartPeer("hold KQReceiver@LocalDevice " + std::to_string(scribble), "locked");
        uint32_t packet = m_module.NextPacketId();
        ASSERT_EQ(m_module.Send(packet, Status(0, kPrinterA)), 0);
        // Our sender waits on the mutex the peer holds.
        EXPECT_EQ(m_module.WaitDelivery(300), -1) << "delivered past a held mutex";
        peer.Kill();
        int delivery = m_module.WaitDelivery(kWaitMs);
        if (scribble) {
            // The writer that found the damage reset the ring and reported
            // its own message as not delivered.
            EXPECT_NE(delivery, -1);
            EXPECT_NE(delivery, 0) << "written into a ring that points outside its segment";
        } else {
            EXPECT_EQ(delivery, 0);
        }
        if (delivery == 0) {
            EXPECT_TRUE(m_module.WaitAnswerFor(packet, kWaitMs)) << "delivered but not answered";
        }
        ExpectServed("after the peer died");
        ExpectServed("once more");
    }
}

// A live module holds its own mailbox's mutex while the device has an answer
// for it: only that answer waits, everyone else is served, and once the
// module is gone its answer is reported.
TEST_F(Faults, ModuleHoldingItsOwnMailboxMutexHoldsUpOnlyItsOwnAnswer) {
    std::string name = PeerName("h");
    kqbench::ChildProcess& peer = StartPeer("module-hold " + name, "locked");
    ASSERT_TRUE(m_trace->WaitFor("destination:" + name + ",", kWaitMs)) << "the peer's request was not answered";
    ExpectServed("while the peer holds its mutex");
    ExpectServed("once more");
    EXPECT_FALSE(m_trace->Contains("Send success [destName:" + name + ",")) << "delivered past a held mutex";
    EXPECT_FALSE(m_trace->Contains("Send failed [destName:" + name + ","));

    peer.Kill();
    // Its objects go with it: the answer is reported undeliverable, or
    // delivered when the kill came between open and write.
    DWORD start = GetTickCount();
    while (!m_trace->Contains("Send failed [destName:" + name + ",") &&
           !m_trace->Contains("Send success [destName:" + name + ",") && GetTickCount() - start < kWaitMs)
        Sleep(20);
    EXPECT_LT(GetTickCount() - start, kWaitMs) << "the held answer was never reported";
    ExpectServed("after the peer died");
}

// A module that never reads: its mailbox fills, and only its own answers
// wait while everyone else is served. When it reads, all of its answers
// arrive in order, none lost or doubled.
TEST_F(Faults, ModuleThatDoesNotReadHoldsUpOnlyItsOwnAnswers) {
    std::string name = PeerName("s");
    // Room for three answers of a status request (8 + 54 bytes each).
    kqbench::ChildProcess& sink = StartPeer("sink " + name + " 200", "ready");
    const unsigned kAnswers = 6;
    ASSERT_EQ(sink.Send("ask 100 " + std::to_string(kAnswers)), true);
    ASSERT_EQ(sink.WaitLine("asked", kWaitMs), "asked " + std::to_string(kAnswers));
    ASSERT_TRUE(WaitCount(*m_trace, "destination:" + name + ",", kAnswers)) << "the sink's requests were not worked";

    ExpectServed("while the sink is full");
    ExpectServed("once more");

    std::vector<unsigned> ids = DrainAll(sink, kAnswers);
    std::vector<unsigned> expected;
    for (unsigned i = 0; i < kAnswers; ++i) expected.push_back(100 + i);
    EXPECT_EQ(expected, ids);
    EXPECT_EQ(m_trace->Count("[HANDLER] Send failed"), 0u);
    EXPECT_EQ(m_module.Pending(), 0u);
}

// A module that keeps asking and never reads: past the limit of answer
// bytes waiting for it (1 MiB), the newest are reported failed, so it cannot
// grow the device without bound. Those it does get come in order.
TEST_F(Faults, ModuleThatAsksAndNeverReadsIsRefusedPastTheLimit) {
    std::string name = PeerName("c");
    // Two answers of 44 + 8 + 4000 bytes fill its mailbox; 258 more fit the limit.
    kqbench::ChildProcess& sink = StartPeer("sink " + name + " 8192", "ready");
    const unsigned kDelivered = 2 + 258, kRefused = 40, kAsked = kDelivered + kRefused;
    for (unsigned i = 0; i < kAsked; ++i) ASSERT_EQ(Sim("next status size 4000"), "ok");
    ASSERT_TRUE(sink.Send("ask 1 " + std::to_string(kAsked)));
    ASSERT_EQ(sink.WaitLine("asked", 60000), "asked " + std::to_string(kAsked));
    ASSERT_TRUE(WaitCount(*m_trace, "[HANDLER] Send failed [destName:" + name + ",", kRefused, 60000));
    ExpectServed("while the sink's backlog is full");

    std::vector<unsigned> ids = DrainAll(sink, kDelivered);
    ASSERT_EQ(ids.size(), static_cast<size_t>(kDelivered));
    for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], i + 1) << "out of order at " << i;
    EXPECT_EQ(m_trace->Count("[HANDLER] Send failed [destName:" + name + ","), static_cast<size_t>(kRefused));
}

// Shutdown with live peers that hold the device's mailbox mutex, hold their
// own, or never read: no wait of the device depends on them.
TEST_F(Faults, ShutdownCompletesWhileLivePeersHoldLocksOrNeverRead) {
    std::string sinkName = PeerName("z"), holderName = PeerName("m");
    kqbench::ChildProcess& sink = StartPeer("sink " + sinkName + " 200", "ready");
    ASSERT_TRUE(sink.Send("ask 1 10"));
    ASSERT_EQ(sink.WaitLine("asked", kWaitMs), "asked 10");
    StartPeer("module-hold " + holderName, "locked");
    ASSERT_TRUE(WaitCount(*m_trace, "destination:" + sinkName + ",", 10));
    ASSERT_TRUE(m_trace->WaitFor("destination:" + holderName + ",", kWaitMs));
    StartPeer("hold KQReceiver@LocalDevice 0", "locked");
    // Taken from our side too: our sender now waits on the held mutex.
    ASSERT_EQ(m_module.Send(m_module.NextPacketId(), Status(0, kPrinterA)), 0);

    DWORD start = GetTickCount();
    EXPECT_EQ(m_host.Command("shutdown", 10000), "host: shutdown rc=0");
    std::printf("shutdown took %lu ms\n", GetTickCount() - start);
    EXPECT_TRUE(m_trace->Contains("[KQPRECEIVE_THREAD] (OUT)"));
    EXPECT_EQ(m_host.Stop(10000), 0);
}

// Released while its requests are at the provider: their answers are
// dropped, a send's response that went out before stays the only answer, and
// the module's later requests are answered as usual.
TEST_F(Faults, ModuleReleasedWithRequestsInFlight) {
    ASSERT_EQ(Sim("next status delay 1500"), "ok");
    ASSERT_EQ(Sim("next status delay 1500"), "ok");
    ASSERT_EQ(Sim("next send delay 1500"), "ok");
    uint32_t statusA = m_module.NextPacketId(), statusB = m_module.NextPacketId(), send = m_module.NextPacketId();
    ASSERT_EQ(m_module.Send(statusA, Status(0, kPrinterA)), 0);
    ASSERT_EQ(m_module.Send(statusB, Status(0, kPrinterB)), 0);
    ASSERT_EQ(m_module.Send(send, Send(9, 0, "abc", kPrinterA)), 0);
    std::optional<Message> response = m_module.WaitAnswerFor(send, kWaitMs);
    ASSERT_TRUE(response) << "the send's first response did not come";
    EXPECT_EQ(response->type, ekq::MSG_RESPONSE);
    ASSERT_TRUE(WaitCount(*m_trace, "EKQCMD_STATUS(OUT)", 3)) << "the status requests did not reach the provider";

    EXPECT_EQ(m_host.Command("release " + m_module.Name()), "host: release rc=0");
    EXPECT_TRUE(WaitCount(*m_trace, "this request is released", 3, 15000)) << "replies did not come back";
    EXPECT_EQ(m_module.Pending(), 0u) << m_module.TakeAll().front().Describe();
    ExpectServed("after the release");
}

// Provider replies for request ids the device never handed out, or has
// already answered, find no destination and reach nobody; nothing else
// changes.
TEST_F(Faults, ProviderRepliesForUnknownRequestIds) {
    struct Case {
        const char* push;
        const char* seen;
    } cases[] = {
        {"push 12345 0 hex 01 02 03", "can't find destination [ requestId:12345 ]"},
        {"push 12346 -3", "can't find destination [ requestId:12346 ]"},
        // Asks for more than the device takes: the failure it would be
        // answered with is dropped at once, as nobody waits for it.
        {"push 12347 0 claim 100000000", "-5 for a request nobody waits for, dropped [requestId:12347]"},
        {"push 0 7 size 8", "can't find destination [ requestId:0 ]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.push);
        ASSERT_EQ(Sim(c.push), "ok");
        EXPECT_TRUE(m_trace->WaitFor(c.seen, kWaitMs));
    }
    // A second reply to a request that has had its answer.
    std::string id = RequestIdFor(m_module.Name());
    ASSERT_FALSE(id.empty());
    // The trace prints ids as signed numbers.
    unsigned long long unsignedId = static_cast<uint32_t>(std::stoll(id));
    ASSERT_EQ(Sim("push " + std::to_string(unsignedId) + " 0 hex 18 00"), "ok");
    EXPECT_TRUE(m_trace->WaitFor("can't find destination [ requestId:" + id + " ]", kWaitMs));
    ExpectServed("after the stray replies");
    EXPECT_EQ(m_module.Pending(), 0u);
}

// The request id in the first trace text that holds `before`, read as the
// number that follows it.
std::string IdAfter(const TraceFile& trace, const std::string& before) {
    for (const std::string& text : trace.Texts()) {
        size_t p = text.find(before);
        if (p == std::string::npos) continue;
        p += before.size();
        return text.substr(p, text.find_first_not_of("-0123456789", p) - p);
    }
    return std::string();
}

// A status reply too large to pass on: answered as failed once. One that can
// be fetched is taken out of the provider's queue so that the next reply
// is not held back; one that cannot stays with the provider, which is asked
// again only after pauses, and the reply behind it comes once it is gone.
TEST_F(Faults, OversizeRepliesAreAnsweredOnceAndDoNotSpin) {
    ASSERT_EQ(Sim("next status huge 20000000"), "ok");
    std::optional<Message> m = m_module.Request(Status(0, kPrinterA));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Decode().returnCode, ekq::RC_PROVIDER_ERROR) << m->Describe();
    ExpectServed("after a reply that was fetched and discarded");

    ASSERT_EQ(Sim("next status huge 200000000"), "ok");
    uint32_t stuck = m_module.NextPacketId(), behind = m_module.NextPacketId();
    ASSERT_EQ(m_module.Send(stuck, Status(0, kPrinterA)), 0);
    m = m_module.WaitAnswerFor(stuck, kWaitMs);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Decode().returnCode, ekq::RC_PROVIDER_ERROR) << m->Describe();
    ASSERT_EQ(m_module.Send(behind, Status(0, kPrinterA)), 0);
    ASSERT_TRUE(WaitCount(*m_trace, "EKQCMD_STATUS(OUT)", 4));
    long before = std::stol(Sim("count receive"));
    Sleep(2000);
    long asked = std::stol(Sim("count receive")) - before;
    EXPECT_LT(asked, 40) << "the provider was asked in a loop";
    EXPECT_FALSE(m_module.WaitAnswerFor(stuck, 10)) << "answered twice";

    std::string id = IdAfter(*m_trace, "reply too large 200000000 [requestId:");
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(Sim("forget " + std::to_string(static_cast<uint32_t>(std::stoll(id)))), "ok");
    EXPECT_TRUE(m_module.WaitAnswerFor(behind, kWaitMs)) << "the reply behind it never came";
    EXPECT_EQ(m_module.Pending(), 0u);
}

// A -6 that the device did not ask for: the request it names is answered
// with the conversion of -6 and the device goes on serving (the reply thread
// used to end, after which nothing the provider answers came back).
TEST_F(Faults, StrayCancelFromTheProviderIsAnsweredAndServingGoesOn) {
    ASSERT_EQ(Sim("next status fail -6"), "ok");
    std::optional<Message> m = m_module.Request(Status(0, kPrinterA));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Decode().returnCode, ekq::RC_PROVIDER_CANCELLED) << m->Describe();
    ExpectServed("after the stray -6");
    ExpectServed("once more");
    EXPECT_FALSE(m_trace->Contains("[KQPRECEIVE_THREAD] (OUT)"));
}

// A provider that queues a reply although it refuses the send: the module
// gets the refusal, and no notification slips in ahead of it or after it.
TEST_F(Faults, ReplyToARefusedSendDoesNotReachTheModule) {
    ASSERT_EQ(Sim("next send refuseandreply -3 300"), "ok");
    uint32_t packet = m_module.NextPacketId();
    ASSERT_EQ(m_module.Send(packet, Send(5, 0, "abc", kPrinterA)), 0);
    std::optional<Message> m = m_module.WaitAnswerFor(packet, kWaitMs);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->type, ekq::MSG_RESPONSE) << m->Describe();
    EXPECT_EQ(m->Decode().returnCode, ekq::RC_PRINTER_ERROR) << m->Describe();
    EXPECT_TRUE(m_trace->WaitFor("[NOTIFICATION_TO_MODULE] can't find destination", kWaitMs));
    EXPECT_FALSE(m_module.WaitAnswerFor(packet, 300)) << "a notification came for a refused send";
}

// WM_QUIT posted to the device's workers by another process stops neither.
TEST_F(Faults, ForeignQuitStopsNoWorker) {
    for (const char* worker : {"[MAIN_THREAD] (IN)", "[RECEIVE_THREAD] (IN)"}) {
        DWORD tid = m_trace->ThreadOf(worker);
        ASSERT_NE(tid, 0u);
        for (const char* w : {"0", "1"}) {
            kqbench::ChildProcess& p = StartPeer("post " + std::to_string(tid) + " 0x12 " + w, "posted");
            EXPECT_EQ(p.Stop(kWaitMs), 0);
        }
    }
    ASSERT_TRUE(WaitCount(*m_trace, "WM_QUIT not sent by the device ignored", 4));
    ExpectServed("after foreign quits");
    EXPECT_EQ(m_host.Command("shutdown", 10000), "host: shutdown rc=0");
    // Each worker ended once, on the device's own quit.
    for (const char* end : {"[eKQAPI:eKQLPDEV] [MAIN_THREAD] (OUT)", "[eKQAPI:eKQLPDEV] [RECEIVE_THREAD] (OUT)"}) {
        std::vector<std::string> texts = m_trace->Texts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string(end)), 1) << end;
    }
}

// A module whose section was made with SEC_RESERVE and nothing committed
// (on Windows the device's first read of its header used to be an access
// violation that killed the host): its answer is reported undeliverable
// and the device goes on.
TEST_F(Faults, ModuleWithAReservedOnlySegmentIsNotReadPastItsCommittedPages) {
    std::string name = PeerName("r");
    StartPeer("reserved " + name + " 65536", "asked");
    ASSERT_TRUE(m_trace->WaitFor("Send failed [destName:" + name + ",", kWaitMs));
    ExpectServed("after the reserved-only segment");
}

// Shutdown with requests queued for MAIN_THREAD, one at the provider and
// answers stuck in the sender behind a full mailbox: it completes, the
// queued requests are cancelled unanswered, and the host ends cleanly.
TEST_F(Faults, ShutdownWithRequestsQueuedAtTheProviderAndInTheSender) {
    std::string name = PeerName("q");
    StartPeer("sink " + name + " 200", "ready");
    for (int i = 0; i < 5; ++i) ASSERT_EQ(TestModule::SendRaw(name, ekq::MSG_REQUEST, 200 + i, Status(0, kPrinterA)), 0);
    ASSERT_TRUE(WaitCount(*m_trace, "destination:" + name + ",", 5)) << "the sink's requests were not worked";

    ASSERT_EQ(Sim("next status delay 60000"), "ok");
    uint32_t atProvider = m_module.NextPacketId();
    ASSERT_EQ(m_module.Send(atProvider, Status(0, kPrinterA)), 0);
    ASSERT_TRUE(WaitCount(*m_trace, "EKQCMD_STATUS(OUT)", 7)) << "not handed to the provider";

    // Printer B is not cached yet: its connection query stalls MAIN_THREAD
    // while three more requests queue up behind it.
    ASSERT_EQ(Sim("next connect delay 5000"), "ok");
    ASSERT_EQ(m_module.Send(m_module.NextPacketId(), DeviceId(kPrinterB)), 0);
    ASSERT_TRUE(m_trace->WaitFor("EKQCMD_DEVICEID(IN)", kWaitMs));
    uint32_t queued[3];
    for (uint32_t& q : queued) {
        q = m_module.NextPacketId();
        ASSERT_EQ(m_module.Send(q, Status(0, kPrinterA)), 0);
        // Taken from the mailbox and posted to MAIN_THREAD, behind the stall.
        ASSERT_TRUE(m_trace->WaitFor("[HANDLER] Received [destName:" + m_module.Name() +
                                         ", packetId:" + std::to_string(q) + "]",
                                     kWaitMs));
    }

    EXPECT_EQ(m_host.Command("shutdown", 30000), "host: shutdown rc=0");
    EXPECT_EQ(m_trace->Count("[MAIN_THREAD] CANCEL command"), 3u);
    EXPECT_TRUE(m_trace->Contains("[MAIN_THREAD] (OUT)"));
    EXPECT_TRUE(m_trace->Contains("[RECEIVE_THREAD] (OUT)"));
    EXPECT_TRUE(m_trace->Contains("[KQPRECEIVE_THREAD] (OUT)"));
    for (uint32_t q : queued) EXPECT_FALSE(m_module.WaitAnswerFor(q, 100)) << "cancelled request answered";
    EXPECT_FALSE(m_module.WaitAnswerFor(atProvider, 100));
    EXPECT_EQ(m_host.Stop(), 0);
}


// A module that reads but holds its own mailbox's lock 40 ms out of every 41,
// never long enough for a wait to time out, with 2,000 answers waiting for
// it: the healthy module's answers keep coming, and the holder's arrive in
// their order whenever it lets go.
TEST_F(Faults, HolderThatLetsGoOneMsInFortyHoldsUpOnlyItself) {
    std::string name = PeerName("y");
    long before = std::stol(Sim("count status"));
    kqbench::ChildProcess& holder = StartPeer("cycle-hold " + name + " 2000", "cycling");
    ASSERT_TRUE(WaitStatusCalls(before, 500)) << "the holder's requests were not worked";
    DWORD took = ServeMany(100, "beside the holder");
    std::printf("100 round trips beside the holder: %lu ms\n", took);
    EXPECT_LT(took, 20000u);
    ASSERT_TRUE(holder.Send("report"));
    std::string got = holder.WaitLine("got", kWaitMs);
    unsigned n = 0;
    int inOrder = 0;
    ASSERT_EQ(std::sscanf(got.c_str(), "got %u %d", &n, &inOrder), 2) << got;
    EXPECT_EQ(inOrder, 1) << "the holder's answers came out of order";
    EXPECT_GE(n, 1u);
    EXPECT_EQ(m_trace->Count("Send failed [destName:" + name + ","), 0u);
}

// A process that creates only the mutex of a module's mailbox (no event, no
// section: on Windows any account may) and holds it 40 ms at a time, with
// answers waiting for that name: the healthy module is served as before.
TEST_F(Faults, MutexOnlySquatterHoldsUpOnlyItsOwnAnswers) {
    std::string prefix = PeerName("q");
    long before = std::stol(Sim("count status"));
    StartPeer("squat " + prefix + " 1 200 40 1", "asked");
    ASSERT_TRUE(WaitStatusCalls(before, 200)) << "the squatter's requests were not worked";
    DWORD took = ServeMany(100, "beside the squatter");
    std::printf("100 round trips beside the squatter: %lu ms\n", took);
    EXPECT_LT(took, 20000u);
    EXPECT_FALSE(m_trace->Contains("Send success [destName:" + prefix + "0,"));
}

// Names that are only a mutex held for good, each asking 600 times: a name
// that has never taken a delivery holds at most 256 answers, the rest are
// reported failed, and the host's memory stays put.
TEST_F(Faults, SquattedNamesHoldABoundedBacklog) {
    const unsigned kNames = 8, kEach = 600, kKept = 256;
    std::string prefix = PeerName("n");
    long long privateBefore = HostStat("private");
    long before = std::stol(Sim("count status"));
    StartPeer("squat " + prefix + " " + std::to_string(kNames) + " " + std::to_string(kEach) + " 0 0", "asked");
    ASSERT_TRUE(WaitStatusCalls(before, kNames * kEach));
    const std::string failed = "[HANDLER] Send failed [destName:" + prefix;
    ASSERT_TRUE(WaitCount(*m_trace, failed, kNames * (kEach - kKept), 30000));
    long long privateAfter = HostStat("private");
    std::printf("host private bytes %lld -> %lld\n", privateBefore, privateAfter);
    EXPECT_LT(privateAfter - privateBefore, 8ll << 20);
    ExpectServed("beside the squatted names");
    EXPECT_EQ(m_trace->Count(failed), static_cast<size_t>(kNames * (kEach - kKept)));
}

// A thousand mailboxes that are never read, an answer in each and another
// waiting for each in the device: idle, the host spends little time on
// them, a healthy module is served, and one that starts reading gets the
// rest of its answers in order.
TEST_F(Faults, ThousandNeverReadingMailboxesCostTheIdleHostLittle) {
    std::string prefix = PeerName("k");
    long before = std::stol(Sim("count status"));
    // Room for one status answer (62 bytes with its record header).
    kqbench::ChildProcess& sinks = StartPeer("sinks " + prefix + " 1000 64 2", "asked", 120000);
    ASSERT_TRUE(WaitStatusCalls(before, 2000)) << "the sinks' requests were not worked";
    // Past every line's first retries, five whole attempts each (about 5 s
    // of the sender's time under Wine).
    Sleep(10000);
    long long cpuBefore = HostStat("cpu");
    ASSERT_GE(cpuBefore, 0);
    const DWORD kIdleMs = 5000;
    Sleep(kIdleMs);
    double percent = 100.0 * double(HostStat("cpu") - cpuBefore) / kIdleMs;
    std::printf("host CPU beside 1,000 stuck lines, idle: %.1f%% of a core\n", percent);
    EXPECT_LT(percent, 20.0);
    ExpectServed("beside a thousand stuck lines");

    std::vector<unsigned> ids;
    DWORD start = GetTickCount();
    while (ids.size() < 2 && GetTickCount() - start < 60000) {
        std::string line;
        ASSERT_TRUE(sinks.Send("drain 500"));
        ASSERT_TRUE(sinks.ReadLine(line, kWaitMs));
        std::istringstream in(line.substr(std::min<size_t>(line.size(), 8)));
        unsigned n = 0, id = 0;
        in >> n;
        while (in >> id) ids.push_back(id);
        Sleep(200);
    }
    std::printf("the reading one had its answers %lu ms after it started\n", GetTickCount() - start);
    EXPECT_EQ(std::vector<unsigned>({1, 2}), ids);
}

// A module whose section is backed by a file that is then cut under the
// mapping, at its header (the sender's open faults) or behind it (its
// write does): on Windows an in-page error, under Wine an access violation.
// The answer is reported undeliverable and the device goes on.
TEST_F(Faults, SectionWhoseFileIsCutUnderTheDeviceIsNotDeliveredTo) {
    for (unsigned keep : {0u, 4096u}) {
        SCOPED_TRACE(keep);
        std::string name = PeerName("f");
        m_peers.emplace_back(new kqbench::ChildProcess);
        kqbench::ChildProcess& p = *m_peers.back();
        ASSERT_TRUE(p.Start("faultpeer.exe", "filebacked " + name + " " + std::to_string(keep)));
        std::string line = p.WaitLine("", kWaitMs);
        if (line == "unsupported") GTEST_SKIP() << "a mapped file cannot be cut here";
        ASSERT_EQ(line, "asked");
        ASSERT_TRUE(m_trace->WaitFor("Send failed [destName:" + name + ",", kWaitMs));
        EXPECT_TRUE(m_trace->Contains("mailbox KQReceiver@" + name + ": its segment faulted"));
        ExpectServed("after the cut section");
    }
}

}  // namespace
}  // namespace kqtest
