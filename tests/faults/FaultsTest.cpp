// Faults the started device must survive, each made across processes: the
// device runs in the service host, the misbehaving module in faultpeer.exe,
// and the well-behaved module in this process.
#include "ChildProcess.h"
#include "StartedDevice.h"
#include "eKQModule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace kqtest {
namespace {

const char kPrinterA[] = "LPT Printer A";
const char kPrinterB[] = "LPT Printer B";
const DWORD kWaitMs = 10000;

Bytes Status(const char* printer) {
    Bytes b = Words({ekq::CMD_STATUS, 0});
    AppendText(b, printer);
    return b;
}

Bytes DeviceId(const char* printer) {
    Bytes b = Words({ekq::CMD_DEVICEID});
    AppendText(b, printer);
    return b;
}

Bytes SendData(uint32_t sendId, const char* printer) {
    Bytes b = Words({ekq::CMD_SEND, sendId, 0, 3});
    AppendText(b, "abc");
    b.pop_back();
    AppendText(b, printer);
    return b;
}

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

class FaultTest : public StartedDevice {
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

    kqbench::ChildProcess& StartPeer(const std::string& args, const std::string& readyLine) {
        m_peers.emplace_back(new kqbench::ChildProcess);
        kqbench::ChildProcess& p = *m_peers.back();
        EXPECT_TRUE(p.Start("faultpeer.exe", args)) << args;
        EXPECT_EQ(p.WaitLine(readyLine, kWaitMs), readyLine) << args;
        return p;
    }

    // The module in this process gets a successful status answer.
    void ExpectServed(const char* when) {
        std::optional<Message> m = m_module.Request(Status(kPrinterA));
        ASSERT_TRUE(m) << "no answer " << when;
        ASSERT_EQ(m_module.WaitDelivery(kWaitMs), 0) << when;
        ekq::Answer a = m->Decode();
        EXPECT_EQ(a.kind, ekq::AnswerKind::Response) << when << ": " << m->Describe();
        EXPECT_TRUE(ekq::Succeeded(a.returnCode)) << when << ": " << m->Describe();
    }

    static unsigned Drain(kqbench::ChildProcess& sink) {
        std::string line;
        unsigned n = 0;
        if (!sink.Send("drain") || !sink.ReadLine(line, kWaitMs) || std::sscanf(line.c_str(), "drained %u", &n) != 1)
            ADD_FAILURE() << "sink did not drain: " << line;
        return n;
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

    std::vector<std::unique_ptr<kqbench::ChildProcess>> m_peers;
};

// A module dies holding the device's mailbox mutex, with the ring intact or
// left pointing outside the segment: the next taker of the abandoned mutex
// repairs what needs repair and the device goes on serving.
TEST_F(FaultTest, ModuleKilledHoldingTheDevicesMailboxMutex) {
    for (int scribble = 0; scribble < 2; ++scribble) {
        SCOPED_TRACE(scribble ? "ring damaged" : "ring intact");
        kqbench::ChildProcess& peer =
            StartPeer("hold KQReceiver@LocalDevice " + std::to_string(scribble), "locked");
        uint32_t packet = m_module.NextPacketId();
        ASSERT_EQ(m_module.Send(packet, Status(kPrinterA)), 0);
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

// A module dies holding its own mailbox's mutex while the device's sender
// waits on it to deliver an answer: everything behind that answer waits too
// (one queue for all destinations), and all of it goes out once it is dead.
TEST_F(FaultTest, ModuleKilledHoldingItsOwnMailboxMutex) {
    std::string name = PeerName("h");
    kqbench::ChildProcess& peer = StartPeer("module-hold " + name, "locked");
    ASSERT_TRUE(m_trace->WaitFor("destination:" + name + ",", kWaitMs)) << "the peer's request was not answered";

    uint32_t packet = m_module.NextPacketId();
    ASSERT_EQ(m_module.Send(packet, Status(kPrinterA)), 0);
    ASSERT_TRUE(WaitCount(*m_trace, "[RESPONSE_TO_MODULE] send [ requestId:", 3)) << "our request was not worked";
    EXPECT_FALSE(m_module.WaitAnswerFor(packet, 500)) << "answer went past a destination the sender waits for";

    peer.Kill();
    EXPECT_TRUE(m_module.WaitAnswerFor(packet, kWaitMs)) << "held answer not delivered after the peer died";
    ExpectServed("after the peer died");
}

// A module that never reads: its mailbox fills, the answer at the front of
// the device's queue is retried and everything behind it waits, while
// requests are still taken and worked. When it reads, delivery resumes in
// order and no answer is lost or doubled.
TEST_F(FaultTest, ModuleThatDoesNotReadHoldsUpDeliveryUntilItReads) {
    std::string name = PeerName("s");
    // Room for three answers of a status request (8 + 52 bytes each).
    kqbench::ChildProcess& sink = StartPeer("sink " + name + " 200", "ready");
    const int kAnswers = 5;
    for (int i = 0; i < kAnswers; ++i)
        ASSERT_EQ(TestModule::SendRaw(name, ekq::MSG_REQUEST, 100 + i, Status(kPrinterA)), 0);
    ASSERT_TRUE(WaitCount(*m_trace, "destination:" + name + ",", kAnswers)) << "the sink's requests were not worked";

    uint32_t packet = m_module.NextPacketId();
    ASSERT_EQ(m_module.Send(packet, Status(kPrinterA)), 0);
    ASSERT_TRUE(WaitCount(*m_trace, "destination:" + m_module.Name() + ",", 2))
        << "our request was not worked while the sink is full";
    EXPECT_FALSE(m_module.WaitAnswerFor(packet, 1000)) << "answer overtook the full destination";

    // The sender may slip one more in while the sink drains, never fewer.
    unsigned first = Drain(sink);
    EXPECT_GE(first, 3u);
    EXPECT_TRUE(m_module.WaitAnswerFor(packet, kWaitMs)) << "delivery did not resume";
    EXPECT_EQ(first + Drain(sink), static_cast<unsigned>(kAnswers));
    EXPECT_EQ(m_module.Pending(), 0u);
    EXPECT_EQ(m_trace->Count("[HANDLER] Send failed"), 0u);
}

// Released while its requests are at the provider: their answers are
// dropped, a send's response that went out before stays the only answer, and
// the module's later requests are answered as usual.
TEST_F(FaultTest, ModuleReleasedWithRequestsInFlight) {
    ASSERT_EQ(Sim("next status delay 1500"), "ok");
    ASSERT_EQ(Sim("next status delay 1500"), "ok");
    ASSERT_EQ(Sim("next send delay 1500"), "ok");
    uint32_t statusA = m_module.NextPacketId(), statusB = m_module.NextPacketId(), send = m_module.NextPacketId();
    ASSERT_EQ(m_module.Send(statusA, Status(kPrinterA)), 0);
    ASSERT_EQ(m_module.Send(statusB, Status(kPrinterB)), 0);
    ASSERT_EQ(m_module.Send(send, SendData(9, kPrinterA)), 0);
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
TEST_F(FaultTest, ProviderRepliesForUnknownRequestIds) {
    struct Case {
        const char* push;
        const char* id;
    } cases[] = {
        {"push 12345 0 hex 01 02 03", "12345"},
        {"push 12346 -3", "12346"},
        {"push 12347 0 claim 100000000", "12347"},  // asks for more than the device takes
        {"push 0 7 size 8", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.push);
        ASSERT_EQ(Sim(c.push), "ok");
        EXPECT_TRUE(m_trace->WaitFor(std::string("can't find destination [ requestId:") + c.id + " ]", kWaitMs));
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

// Shutdown with requests queued for MAIN_THREAD, one at the provider and
// answers stuck in the sender behind a full mailbox: it completes, the
// queued requests are cancelled unanswered, and the host ends cleanly.
TEST_F(FaultTest, ShutdownWithRequestsQueuedAtTheProviderAndInTheSender) {
    std::string name = PeerName("q");
    StartPeer("sink " + name + " 200", "ready");
    for (int i = 0; i < 5; ++i) ASSERT_EQ(TestModule::SendRaw(name, ekq::MSG_REQUEST, 200 + i, Status(kPrinterA)), 0);
    ASSERT_TRUE(WaitCount(*m_trace, "destination:" + name + ",", 5)) << "the sink's requests were not worked";

    ASSERT_EQ(Sim("next status delay 60000"), "ok");
    uint32_t atProvider = m_module.NextPacketId();
    ASSERT_EQ(m_module.Send(atProvider, Status(kPrinterA)), 0);
    ASSERT_TRUE(WaitCount(*m_trace, "EKQCMD_STATUS(OUT)", 7)) << "not handed to the provider";

    // Printer B is not cached yet: its connection query stalls MAIN_THREAD
    // while three more requests queue up behind it.
    ASSERT_EQ(Sim("next connect delay 5000"), "ok");
    ASSERT_EQ(m_module.Send(m_module.NextPacketId(), DeviceId(kPrinterB)), 0);
    ASSERT_TRUE(m_trace->WaitFor("EKQCMD_DEVICEID(IN)", kWaitMs));
    uint32_t queued[3];
    for (uint32_t& q : queued) {
        q = m_module.NextPacketId();
        ASSERT_EQ(m_module.Send(q, Status(kPrinterA)), 0);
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

}  // namespace
}  // namespace kqtest
