// A provider that misbehaves, seen across processes: the device runs in the
// service host with the simulated provider scripted to misbehave, and the
// client module in this process must go on being served.
#include "Requests.h"
#include "StartedDevice.h"
#include "eKQModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kqtest {
namespace {

const char kPrinterA[] = "LPT Printer A";
const DWORD kWaitMs = 10000;

class ProviderFaults : public StartedDevice {
protected:
    void SetUp() override {
        StartedDevice::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(m_trace->WaitFor("[KQSD_SERVICECONTROL] start(OUT)", kWaitMs)) << "device did not start";
        ExpectServed("before the fault");
    }

    void ExpectServed(const char* when) {
        std::optional<Message> m = m_module.Request(Status(0, kPrinterA), kWaitMs);
        ASSERT_TRUE(m) << "no answer " << when;
        ekq::Answer a = m->Decode();
        EXPECT_EQ(a.kind, ekq::AnswerKind::Response) << when << ": " << m->Describe();
        EXPECT_TRUE(ekq::Succeeded(a.returnCode)) << when << ": " << m->Describe();
    }

    unsigned long long TraceBytes() const {
        WIN32_FILE_ATTRIBUTE_DATA a = {};
        if (!GetFileAttributesExA(m_tracePath.c_str(), GetFileExInfoStandard, &a)) return 0;
        return (static_cast<unsigned long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    }

    long Receives() { return std::stol(Sim("count receive")); }
};

// A provider that claims 32 MiB for every reply, under a new id each time
// (or hands over 32 MiB each time, which the device fetches and throws
// away): the reply thread's pauses grow and stay grown, as nobody waits
// for those ids; the trace says so now and then instead of at every turn;
// and a module's requests are still answered.
TEST_F(ProviderFaults, EndlessOversizedRepliesUnderNewIds) {
    for (const char* flood : {"flood claim 33554432", "flood huge 33554432"}) {
        SCOPED_TRACE(flood);
        ASSERT_EQ(Sim(flood), "ok");
        ExpectServed("during the flood");
        Sleep(2000);  // the pause grows to its most within this
        const long asked = Receives();
        const unsigned long long bytes = TraceBytes();
        Sleep(3000);
        // A turn a second at most, of two calls. Without the pause: about
        // 180 calls a second.
        EXPECT_LT(Receives() - asked, 20) << "the provider was asked in a loop";
        // Without the budget: about 100 KB a second.
        EXPECT_LT(TraceBytes() - bytes, 4u * 1024u) << "the trace grows with every turn";
        ExpectServed("later in the flood");
        ASSERT_EQ(Sim("flood off"), "ok");
        ExpectServed("after the flood");
    }
    EXPECT_EQ(m_trace->Count("can't find destination"), 0u) << "made-up ids were answered";
    EXPECT_GT(m_trace->Count("for a request nobody waits for, dropped"), 0u);
    EXPECT_GT(m_trace->Count("the provider keeps answering wrongly"), 0u);
    EXPECT_EQ(m_module.Pending(), 0u);
}

// While the provider takes its time over one send, the notification of an
// earlier send and the response to a status request go out: only the slow
// send's own notification waits, for that send's first answer.
TEST_F(ProviderFaults, NotificationDuringASlowSendHoldsBackNoOtherReply) {
    ASSERT_EQ(Sim("next status delay 1500"), "ok");
    ASSERT_EQ(Sim("next send delay 1000"), "ok");
    // The slow send's reply is ready at once, before its call returns.
    ASSERT_EQ(Sim("next send stall 5000"), "ok");
    const uint32_t status = m_module.NextPacketId(), early = m_module.NextPacketId(), slow = m_module.NextPacketId();
    ASSERT_EQ(m_module.Send(status, Status(0, kPrinterA)), 0);
    ASSERT_EQ(m_module.Send(early, Send(1, 0, "early", kPrinterA)), 0);
    ASSERT_EQ(m_module.Send(slow, Send(2, 0, "slow", kPrinterA)), 0);

    struct Seen {
        uint32_t packet;
        uint32_t type;
    };
    std::vector<Seen> order;
    for (int i = 0; i < 5; ++i) {
        std::optional<Message> m = m_module.WaitAnswer(15000);
        ASSERT_TRUE(m) << "answer " << i << " did not come";
        order.push_back(Seen{m->packetId, m->type});
    }
    auto at = [&](uint32_t packet, uint32_t type) {
        auto it = std::find_if(order.begin(), order.end(),
                               [&](const Seen& s) { return s.packet == packet && s.type == type; });
        EXPECT_NE(it, order.end()) << "no answer of type " << type << " to packet " << packet;
        return it - order.begin();
    };
    const auto slowResponse = at(slow, ekq::MSG_RESPONSE);
    EXPECT_LT(at(early, ekq::MSG_RESPONSE), at(early, ekq::MSG_NOTIFICATION));
    EXPECT_LT(at(early, ekq::MSG_NOTIFICATION), slowResponse) << "held back by the slow send";
    EXPECT_LT(at(status, ekq::MSG_RESPONSE), slowResponse) << "held back by the slow send";
    EXPECT_LT(slowResponse, at(slow, ekq::MSG_NOTIFICATION)) << "a notification overtook its send's first answer";
    EXPECT_FALSE(m_module.WaitAnswer(300)) << "answered twice";
}

}  // namespace
}  // namespace kqtest
