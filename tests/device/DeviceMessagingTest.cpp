// The started device in the service host, and client modules in this
// process: refusals, unsupported commands, releases and answers that carry
// no data, byte for byte.
#include "HostProcess.h"
#include "ProviderSetup.h"
#include "TestModule.h"
#include "TraceFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using kqtest::Bytes;
using kqtest::Message;
using kqtest::TestModule;
using kqtest::Words;

const uint32_t kUnknownCommand = 0x12345678;
const char kPrinter[] = "LPT Printer A";

std::string Dec(uint32_t id) { return std::to_string(static_cast<int>(id)); }

class DeviceMessaging : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Start("", trace.Path()));
        ASSERT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [KQSD_SERVICECONTROL] start(OUT)"));
        ASSERT_TRUE(module.Ok()) << module.CreateResult();
    }
    void TearDown() override { EXPECT_EQ(0, host.Stop()); }

    std::string Sim(const std::string& command) { return host.Command("sim " + command); }

    // Request ids from the handler entry lines of one command, in order.
    std::vector<uint32_t> RequestIds(const std::string& command) {
        std::vector<uint32_t> ids;
        const std::string key = "[MAIN_THREAD] " + command + "(IN) [requestId:";
        for (const std::string& t : trace.Texts()) {
            size_t at = t.find(key);
            if (at != std::string::npos)
                ids.push_back(static_cast<uint32_t>(std::strtol(t.c_str() + at + key.size(), nullptr, 10)));
        }
        return ids;
    }

    // Nothing reached the module before now: the device's answers to one
    // module leave in order, and a short request is refused at once.
    void ExpectNothingBefore(TestModule& to) {
        uint32_t marker = to.NextPacketId();
        ASSERT_EQ(0, to.Send(marker, Bytes{1, 2}));
        std::optional<Message> first = to.WaitAnswer();
        ASSERT_TRUE(first);
        EXPECT_EQ(marker, first->packetId) << "unexpected " << first->Describe();
    }

    kqtest::ScopedProviderPath provider{kqtest::SimProviderPath()};
    kqtest::ScopedPrinters printers{{kPrinter}};
    kqtest::TraceFile trace{kqtest::TraceFile::NewPath("msgdev")};
    kqtest::HostProcess host;
    TestModule module;
};

TEST_F(DeviceMessaging, ShortRequestsAreRefusedUnknownCommandsAnswered) {
    std::optional<Message> a = module.Request(Words({kUnknownCommand}));
    ASSERT_TRUE(a);
    EXPECT_EQ(3u, a->type);
    EXPECT_EQ("LocalDevice", a->srcName);
    EXPECT_EQ(Words({0xF0000002}), a->data) << a->Describe();
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [HANDLER] NO DATA " + module.Name() + ", " + Dec(a->packetId)));

    // Five bytes are posted; the main thread answers what it does not know.
    for (uint32_t command : {kUnknownCommand, 0u, 0x20030001u}) {
        Bytes data = Words({command});
        data.push_back(0);
        a = module.Request(data);
        ASSERT_TRUE(a) << std::hex << command;
        EXPECT_EQ(3u, a->type);
        EXPECT_EQ(Words({command, 0xF0000001}), a->data) << a->Describe();
        char text[64];
        std::snprintf(text, sizeof text, "[MAIN_THREAD] command not support [type:%x]", command);
        EXPECT_TRUE(trace.Contains(text));
    }
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [HANDLER] Received [destName:" + module.Name()));
}

// A request in the device's own name would be answered into its own
// mailbox, each answer arriving as a new request.
TEST_F(DeviceMessaging, RequestsInTheDevicesOwnNameAreDropped) {
    Bytes unknown = Words({kUnknownCommand, 0});
    for (const char* src : {"LocalDevice", "LOCALDEVICE", ""})
        ASSERT_EQ(0, TestModule::SendRaw(src, 0, 77, unknown)) << src;
    ASSERT_EQ(0, TestModule::SendRaw("LocalDevice", 0, 78, Bytes{1}));
    ASSERT_TRUE(trace.WaitFor("request refused, no answer possible [srcName:LocalDevice, packetId:78]", 10000));

    // Everyone else is still served, after the refused ones.
    std::optional<Message> a = module.Request(unknown);
    ASSERT_TRUE(a);
    EXPECT_EQ(Words({kUnknownCommand, 0xF0000001}), a->data);
    EXPECT_EQ(4u, trace.Count("request refused, no answer possible [srcName:"));
    EXPECT_EQ(0u, trace.Count("[HANDLER] Received [destName:LocalDevice"));
    EXPECT_EQ(0u, trace.Count("[HANDLER] Received [destName:LOCALDEVICE"));
    EXPECT_EQ(0u, trace.Count("Send success [destName:LocalDevice"));
    EXPECT_EQ(1u, trace.Count("command not support"));
    EXPECT_EQ("host: shutdown rc=0", host.Command("shutdown"));
}

TEST_F(DeviceMessaging, ModuleNameOf31CharactersIsServed) {
    std::string name = module.Name() + "_";
    name.resize(31, 'x');
    TestModule longest(name);
    ASSERT_TRUE(longest.Ok()) << longest.CreateResult();
    std::optional<Message> a = longest.Request(Words({kUnknownCommand, 1}));
    ASSERT_TRUE(a);
    EXPECT_EQ(Words({kUnknownCommand, 0xF0000001}), a->data);
    // Written after the post, so the answer can arrive first.
    EXPECT_TRUE(trace.WaitFor("[HANDLER] Received [destName:" + name + ", packetId:", 10000));
    EXPECT_EQ(-95, TestModule(name + "y").CreateResult());
}

// Answers without result bytes: the provider accepts a status request and
// a send and replies with result 0 and nothing else.
TEST_F(DeviceMessaging, AnswersWithoutData) {
    ASSERT_EQ("sim: ok", Sim("next status fail 0"));
    unsigned char buf[512];
    size_t n = ekq::BuildStatus(buf, sizeof buf, 3, kPrinter);
    std::optional<Message> a = module.Request(Bytes(buf, buf + n));
    ASSERT_TRUE(a);
    EXPECT_EQ(3u, a->type);
    EXPECT_EQ(Words({ekq::CMD_STATUS, 0}), a->data) << a->Describe();
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [RESPONSE_TO_MODULE] send [length:8 ]"));

    ASSERT_EQ("sim: ok", Sim("next send fail 0"));
    n = ekq::BuildSend(buf, sizeof buf, 0xABCD, 0, "x", 1, kPrinter);
    uint32_t packetId = module.NextPacketId();
    ASSERT_EQ(0, module.Send(packetId, Bytes(buf, buf + n)));
    std::optional<Message> first = module.WaitAnswerFor(packetId);
    ASSERT_TRUE(first);
    EXPECT_EQ(3u, first->type);
    EXPECT_EQ(Words({ekq::CMD_SEND, 0}), first->data) << first->Describe();
    std::optional<Message> note = module.WaitAnswerFor(packetId);
    ASSERT_TRUE(note);
    EXPECT_EQ(1u, note->type);
    EXPECT_EQ(Words({0x20030001, 0, 0xABCD}), note->data) << note->Describe();
    EXPECT_TRUE(trace.Contains("[eKQAPI:eKQLPDEV] [NOTIFICATION_TO_MODULE] send error [code:0]"));
}

// The host releases a module while its requests wait for the provider: the
// answers are dropped and their entries go.
TEST_F(DeviceMessaging, ReleaseDropsPendingAnswers) {
    TestModule other;
    ASSERT_TRUE(other.Ok());
    unsigned char buf[512];
    ASSERT_EQ("sim: ok", Sim("next status drop"));
    size_t n = ekq::BuildStatus(buf, sizeof buf, 3, kPrinter);
    ASSERT_EQ(0, module.Send(module.NextPacketId(), Bytes(buf, buf + n)));
    ASSERT_TRUE(trace.WaitFor("[MAIN_THREAD] EKQCMD_STATUS(OUT)", 10000));

    // An accepted send is answered at once and keeps its entry for the notification.
    ASSERT_EQ("sim: ok", Sim("next send drop"));
    n = ekq::BuildSend(buf, sizeof buf, 42, 0, "x", 1, kPrinter);
    uint32_t sendPacket = module.NextPacketId();
    ASSERT_EQ(0, module.Send(sendPacket, Bytes(buf, buf + n)));
    std::optional<Message> accepted = module.WaitAnswerFor(sendPacket);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(ekq::CMD_SEND, accepted->Word(0));

    std::vector<uint32_t> status = RequestIds("EKQCMD_STATUS"), send = RequestIds("EKQCMD_SEND");
    ASSERT_EQ(1u, status.size());
    ASSERT_EQ(1u, send.size());
    EXPECT_EQ("host: release rc=0", host.Command("release " + module.Name()));
    EXPECT_TRUE(trace.Contains("release:" + module.Name() + " requestId:" + Dec(status[0])));
    EXPECT_TRUE(trace.Contains("release:" + module.Name() + " requestId:" + Dec(send[0])));

    ASSERT_EQ("sim: ok", Sim("push " + Dec(status[0]) + " 2 hex 18 00"));
    ASSERT_TRUE(trace.WaitFor("[RESPONSE_TO_MODULE] this request is released [requestId:" + Dec(status[0]) + "]", 10000));
    ASSERT_EQ("sim: ok", Sim("push " + Dec(send[0]) + " 0 hex 01 00 00 00"));
    ASSERT_TRUE(
        trace.WaitFor("[NOTIFICATION_TO_MODULE] this request is released [requestId:" + Dec(send[0]) + "]", 10000));
    // The entries are gone: a second reply finds no destination.
    ASSERT_EQ("sim: ok", Sim("push " + Dec(status[0]) + " 2 hex 18 00"));
    EXPECT_TRUE(trace.WaitFor("[RESPONSE_TO_MODULE] can't find destination [ requestId:" + Dec(status[0]) + " ]", 10000));

    ExpectNothingBefore(module);
    EXPECT_FALSE(trace.Contains("[destName:RELEASE"));
    // The other module is served as before.
    std::optional<Message> a = other.Request(Words({kUnknownCommand, 0}));
    ASSERT_TRUE(a);
    EXPECT_EQ(Words({kUnknownCommand, 0xF0000001}), a->data);
}

} // namespace
