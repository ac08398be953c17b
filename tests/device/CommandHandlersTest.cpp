// The five commands end to end: this process's module -> the device in the
// service host -> the simulated provider -> back.
#include "DeviceFixture.h"

using namespace kqtest;

// The device in its host and a module in this process (DeviceFixture.h).
class CommandHandlers : public DeviceTest {};

namespace {

// The checks are EXPECTs, so a wrong answer is recorded with its label and a loop over cases goes
// on. A refusal must carry no result bytes, whatever its code.
void ExpectFailure(const ekq::Answer& a, uint32_t command, uint32_t code, const char* what) {
    EXPECT_EQ(a.kind, ekq::AnswerKind::Response) << what;
    EXPECT_EQ(a.commandType, command) << what;
    EXPECT_EQ(a.returnCode, code) << what << std::hex << " got 0x" << a.returnCode;
    EXPECT_EQ(a.resultLength, 0u) << what;
}

}  // namespace

// Commands are broken one rule at a time: too short, a length or count that points outside the
// request, a missing terminator, a name that is too long. The provider counters are read once
// after the loop, so a single provider call by any case fails the test.
TEST_F(CommandHandlers, ShortOrMalformedRequestsAreRefusedWithoutProviderCalls) {
    struct Case {
        const char* what;
        Bytes data;
        uint32_t code;
        const char* trace;
    };
    // The name is copied in without a closing zero. A reader that trusts the text to end would run
    // past the request.
    Bytes unterminated = Words({ekq::CMD_DEVICEID});
    unterminated.insert(unterminated.end(), kPrinterA.begin(), kPrinterA.end());
    // Three words take 12 bytes and the one letter makes 13, which leaves no room for a
    // terminator. With one, the request has 14 bytes and passes the length check, as
    // ResolveNameOnly shows.
    Bytes resolve13 = Words({ekq::CMD_RSLVNAME, 1, 0});
    resolve13.push_back('A');
    // Two words and one letter: 8 + 1 = 9 bytes, again a name without its terminator.
    Bytes status9 = Words({ekq::CMD_STATUS, 0});
    status9.push_back('A');
    // Four words, one data byte and the terminator of an empty name: 16 + 1 + 1 = 18. The
    // assertion pins that size because the case is named after it.
    Bytes send18 = Send(1, 0, "x", "");
    ASSERT_EQ(send18.size(), 18u);
    // The fourth word claims 1000 data bytes, but just the printer name follows the header.
    Bytes pastEnd = Words({ekq::CMD_SEND, 1, 0, 1000});
    AppendText(pastEnd, kPrinterA);
    // Read as signed, 0xFFFFFFF0 is -16, which passes a plain "not larger than the request" test.
    // Added unsigned to the 16 header bytes it wraps to 0, which also looks in range. The length
    // has to be checked by itself before it is used as an offset.
    Bytes negative = Words({ekq::CMD_SEND, 1, 0, 0xFFFFFFF0u});
    AppendText(negative, kPrinterA);

    // The long texts are built to exact sizes: the composite is 15 characters of prefix, 3 of
    // "0:\" and 494 of name, 512 in all. The count "00000" has the value 0, which is valid when
    // written "0", so that case is refused for its number of digits. The count 40 is well formed
    // but larger than the text behind the colon.
    std::vector<Case> cases = {
        {"resolve of 13 bytes", resolve13, ekq::RC_DATA_TOO_SHORT, "[RESOLVE] Data Not Enough"},
        {"status of 9 bytes", status9, ekq::RC_DATA_TOO_SHORT, "[STATUS] Data Not Enough"},
        {"send of 18 bytes", send18, ekq::RC_DATA_TOO_SHORT, "[SEND] Data Not Enough"},
        {"send length past the data", pastEnd, ekq::RC_DATA_TOO_SHORT, "[SEND] Invalid Request Data"},
        {"send length negative", negative, ekq::RC_DATA_TOO_SHORT, "[SEND] Invalid Request Data"},
        {"device id without terminator", unterminated, ekq::RC_DATA_TOO_SHORT, "[DEVICEID] Invalid Request Data"},
        {"status name of 256", Request({ekq::CMD_STATUS, 0}, std::string(256, 'n')), ekq::RC_INVALID_PRINTER,
         "[STATUS] Invalid Request Data"},
        {"resolve count past the end", Resolve(1, kPrefix + "40:AB\\" + kPrinterA), ekq::RC_INVALID_PRINTER,
         "[EXTRACT_PRINTER_NAME] count reaches past the name"},
        {"resolve count of five digits", Resolve(1, kPrefix + "00000:\\" + kPrinterA), ekq::RC_INVALID_PRINTER,
         "[EXTRACT_PRINTER_NAME] count longer than four digits"},
        {"composite of 512", Request({ekq::CMD_RSLVNAME, 1, 0}, kPrefix + "0:\\" + std::string(494, 'n')),
         ekq::RC_INVALID_PRINTER, "[RESOLVE] Invalid Request Data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ekq::Answer a = Ask(c.data);
        // The expected command is read back from the first word of the request itself, so a
        // refusal must still name the command it answers.
        ExpectFailure(a, ekq::GetU32(c.data.data()), c.code, c.what);
        // Several cases share one return code; the trace text tells which check refused the
        // request.
        EXPECT_TRUE(m_trace->WaitFor(c.trace, 5000)) << c.what << ": no trace " << c.trace;
    }
    EXPECT_EQ(SimCount("connect"), 0);
    EXPECT_EQ(SimCount("send"), 0);
    EXPECT_EQ(SimCount("status"), 0);
    EXPECT_EQ(SimCount("deviceid"), 0);
}

// A send that fails before the provider takes it can get no provider reply:
// it must not stay in the send-id registry. A reply pushed for its request id
// then finds no registration and goes the response way (to a destination
// that is gone), not the notification way.
TEST_F(CommandHandlers, SendsThatFailAtOnceLeaveNoRegistration) {
    // A null script marks a case that needs no prepared provider result, because the send fails
    // before the provider's send is reached.
    struct Case {
        const char* what;
        const char* script;
        Bytes data;
        uint32_t code;
    };
    std::vector<Case> cases = {
        {"too short", nullptr, Send(11, 0, "x", ""), ekq::RC_DATA_TOO_SHORT},
        {"no port address", nullptr, Send(12, 0, "data", "No Such Printer"), ekq::RC_INVALID_PRINTER},
        {"provider refuses", "next send refuse -3", Send(13, 0, "data", kPrinterA), ekq::RC_PRINTER_ERROR},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (c.script) {
            ASSERT_EQ(Sim(c.script), "ok");
        }
        ExpectFailure(Ask(c.data), ekq::CMD_SEND, c.code, c.what);
        // Each case sends exactly one request, so the case index also picks its line among the
        // EKQCMD_SEND traces, counted from 0.
        std::string id = RequestIdOf("EKQCMD_SEND", static_cast<int>(i));
        ASSERT_FALSE(id.empty()) << c.what;
        ASSERT_EQ(Sim("push " + id + " 4 hex 01 02 03 04"), "ok") << c.what;
        // Waiting for the response-way trace comes first: it proves that the pushed reply has been
        // routed. The absence check below would mean nothing if it ran earlier.
        EXPECT_TRUE(m_trace->WaitFor("[RESPONSE_TO_MODULE] can't find destination [ requestId:" + id + " ]", 10000))
            << c.what;
        EXPECT_FALSE(m_trace->Contains("[NOTIFICATION_TO_MODULE] can't find destination")) << c.what;
    }
    // The pushed replies must not have reached the module as extra messages.
    EXPECT_EQ(m_module.Pending(), 0u);
}

// The 1 given to Resolve asks for the name alone, so the connect counter stays at 0 even for
// printers that are found. The next test passes 0 and sees a query.
TEST_F(CommandHandlers, ResolveNameOnly) {
    // 14 bytes are enough to be looked at: the one-character name has no prefix.
    ExpectFailure(Ask(Resolve(1, "A")), ekq::CMD_RSLVNAME, ekq::RC_INVALID_PRINTER, "14 bytes");
    EXPECT_TRUE(m_trace->WaitFor("[EXTRACT_PRINTER_NAME] Invalid Printer Name:A", 5000));
    EXPECT_FALSE(m_trace->Contains("[RESOLVE] Data Not Enough"));

    struct Case {
        const char* what;
        std::string composite;
        std::string name;
    };
    // The count says how many characters to skip after the colon; one separator follows, then the
    // name. In "2:xy/lpt printer a" the 2 skips "xy", the slash is the separator and the rest is
    // the name. That name comes back in the letter case of the request.
    std::vector<Case> cases = {
        {"lower-case prefix", "\\\\\\with_dodevi\\3:ABC\\" + kPrinterA, kPrinterA},
        {"count 0", kPrefix + "0:\\" + kPrinterB, kPrinterB},
        {"name in other case", kPrefix + "2:xy/lpt printer a", "lpt printer a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ekq::Answer a = Ask(Resolve(1, c.composite));
        EXPECT_EQ(a.returnCode, 0u);
        // The name comes back with its terminator.
        EXPECT_EQ(a.resultLength, c.name.size() + 1);
        EXPECT_EQ(Text(a), c.name + '\0');
    }
    EXPECT_EQ(SimCount("connect"), 0);

    // A well-formed name that the spooler lacks gets the same code as a malformed one; the trace
    // below tells the two apart.
    ExpectFailure(Ask(Resolve(1, kPrefix + "0:\\No Such Printer")), ekq::CMD_RSLVNAME, ekq::RC_INVALID_PRINTER,
                  "not in the spooler");
    EXPECT_TRUE(m_trace->WaitFor("[RESOLVE] Printer Not Found:No Such Printer", 5000));
}

TEST_F(CommandHandlers, ResolveWithConnectionInfoFillsTheCache) {
    // The script holds for one query. The same request repeated below succeeds and raises the
    // connect count to 2, so a failed query is not remembered as the printer's state.
    ASSERT_EQ(Sim("next connect refuse -2"), "ok");
    ExpectFailure(Ask(Resolve(0, kPrefix + "0:\\" + kPrinterA)), ekq::CMD_RSLVNAME, ekq::RC_NO_CONNECT_INFO,
                  "failing query");
    EXPECT_EQ(SimCount("connect"), 1);

    ekq::Answer a = Ask(Resolve(0, kPrefix + "0:\\" + kPrinterA));
    EXPECT_EQ(a.returnCode, 0u);
    EXPECT_EQ(Text(a), kPrinterA + '\0');
    EXPECT_EQ(SimCount("connect"), 2);
    EXPECT_TRUE(m_trace->WaitFor("[RESOLVE] Printer Found:" + kPrinterA, 5000));

    // The address is now cached: a device id needs no further query.
    a = Ask(DeviceId(kPrinterA));
    EXPECT_TRUE(ekq::Succeeded(a.returnCode)) << std::hex << a.returnCode;
    EXPECT_EQ(SimCount("connect"), 2);
    EXPECT_EQ(SimCount("deviceid"), 1);
    EXPECT_TRUE(m_trace->WaitFor("[GET_PADDRESS] get [address:LPT1]", 5000));
}

// The connect counter shows whether an address came from the cache or from a new query, and the
// deviceid counter shows that each accepted request still reached the provider.
TEST_F(CommandHandlers, DeviceIdQueriesOnlyUncachedPrinters) {
    ekq::Answer a = Ask(DeviceId(kPrinterB));
    EXPECT_EQ(a.kind, ekq::AnswerKind::Response);
    EXPECT_EQ(a.commandType, ekq::CMD_DEVICEID);
    EXPECT_TRUE(ekq::Succeeded(a.returnCode)) << std::hex << a.returnCode;
    EXPECT_EQ(SimCount("connect " + kPrinterB), 1);

    // Letter case does not make another printer of it.
    a = Ask(DeviceId("lpt printer b"));
    EXPECT_TRUE(ekq::Succeeded(a.returnCode)) << std::hex << a.returnCode;
    EXPECT_EQ(SimCount("connect"), 1);
    EXPECT_EQ(SimCount("deviceid " + kPrinterB), 2);

    // The address is cached by now, so this -2 comes from the device id call and not from an
    // address lookup. Both convert to RC_NO_CONNECT_INFO, hence the check for the [DEVICEID]
    // trace.
    ASSERT_EQ(Sim("next deviceid refuse -2"), "ok");
    ExpectFailure(Ask(DeviceId(kPrinterB)), ekq::CMD_DEVICEID, ekq::RC_NO_CONNECT_INFO,
                  "refused with -2");
    EXPECT_TRUE(m_trace->WaitFor("[DEVICEID] KQPERROR [Code:-2, RequestId:", 5000));

    // An uncached name leads to a connection query, whose -1 becomes RC_INVALID_PRINTER. The
    // lookup traces the provider's code and the command then traces its own failure.
    ExpectFailure(Ask(DeviceId("No Such Printer")), ekq::CMD_DEVICEID, ekq::RC_INVALID_PRINTER,
                  "unknown printer");
    EXPECT_TRUE(m_trace->WaitFor("[GET_PADDRESS] GetConnect Info ERROR [code:-1", 5000));
    EXPECT_TRUE(m_trace->WaitFor("[DEVICEID] GetpAddress Failed [requestId:", 5000));
}

TEST_F(CommandHandlers, ChannelInfoAlwaysQueries) {
    for (int i = 1; i <= 2; ++i) {
        ekq::Answer a = Ask(ChannelInfo(kPrinterA));
        ASSERT_EQ(a.returnCode, 2u);  // the count, unconverted
        // Two entries of three 32-bit words: 2 * 12 = 24 bytes. This and the count are asserted
        // fatally because the entries are read from the result next.
        ASSERT_EQ(a.resultLength, 24u);
        ekq::ChannelEntry first = ekq::ChannelAt(a.result, 0), second = ekq::ChannelAt(a.result, 1);
        EXPECT_EQ(first.channel, 1u);
        EXPECT_EQ(first.mode, 0x102u);
        EXPECT_EQ(first.extra, 1u);
        EXPECT_EQ(second.channel, 2u);
        // The count rises with each round, so the address cached by the first round does not spare
        // the second one its query.
        EXPECT_EQ(SimCount("connect"), i);
    }
    // The trace prints the mode in hexadecimal without a prefix: 0x102 appears as 102.
    EXPECT_TRUE(m_trace->WaitFor("[CHANNELINFO] success [Channel:1,Mode:102]", 5000));
    EXPECT_TRUE(m_trace->WaitFor("[CHANNELINFO] success [Channel:2,Mode:0]", 5000));

    ASSERT_EQ(Sim("next connect refuse -9"), "ok");
    ExpectFailure(Ask(ChannelInfo(kPrinterA)), ekq::CMD_CHANNELINFO, ekq::RC_PORT_ERROR,
                  "refused query");
    EXPECT_TRUE(m_trace->WaitFor("[CHANNELINFO] KQPERROR [Code:-9, RequestId:", 5000));
}

TEST_F(CommandHandlers, AcceptedSendAnswersAtOnceThenNotifies) {
    // The provider accepts with 7 and queues nothing; its reply is pushed
    // once the immediate answer is in.
    ASSERT_EQ(Sim("next send refuse 7"), "ok");
    // Three numbers are in play: the packet id pairs both answers with this request, the send id
    // 0xCAFE comes back in the notification, and the device's own request id, read from the trace,
    // is what the provider replies under.
    uint32_t packetId = m_module.NextPacketId();
    ASSERT_EQ(m_module.Send(packetId, Send(0xCAFE, 5, "hello", kPrinterA)), 0);
    std::optional<Message> first = m_module.WaitAnswerFor(packetId);
    ASSERT_TRUE(first);
    ekq::Answer a = first->Decode();
    EXPECT_EQ(first->type, ekq::MSG_RESPONSE);
    EXPECT_EQ(a.commandType, ekq::CMD_SEND);
    EXPECT_EQ(a.returnCode, 7u);
    EXPECT_EQ(a.resultLength, 0u);
    // Parameter and length are both 5, followed by the bytes of "hello" in hexadecimal.
    EXPECT_EQ(Sim("lastsend " + kPrinterA), "5 5 68 65 6c 6c 6f");

    std::string id = RequestIdOf("EKQCMD_SEND");
    ASSERT_FALSE(id.empty());
    EXPECT_TRUE(m_trace->Contains("[SEND] success [Code:7, RequestId:" + id + "]"));
    ASSERT_EQ(Sim("push " + id + " 4 hex 05 00 00 00"), "ok");
    std::optional<Message> second = m_module.WaitAnswerFor(packetId);
    ASSERT_TRUE(second) << "no notification";
    a = second->Decode();
    EXPECT_EQ(a.kind, ekq::AnswerKind::Notification) << second->Describe();
    // The result of the pushed reply, 4, is positive and passes through unconverted.
    EXPECT_EQ(a.returnCode, 4u);
    EXPECT_EQ(a.sendId, 0xCAFEu);
    EXPECT_EQ(Text(a), std::string("\x05\0\0\0", 4));

    // The default provider accepts with 0 and replies by itself.
    packetId = m_module.NextPacketId();
    ASSERT_EQ(m_module.Send(packetId, Send(77, 0, "x", kPrinterB)), 0);
    first = m_module.WaitAnswerFor(packetId);
    std::optional<Message> notification = m_module.WaitAnswerFor(packetId);
    ASSERT_TRUE(first && notification);
    // The reply may overtake the immediate answer.
    if (first->type == ekq::MSG_NOTIFICATION) std::swap(first, notification);
    EXPECT_EQ(first->Decode().returnCode, 0u);
    EXPECT_EQ(notification->type, ekq::MSG_NOTIFICATION);
    EXPECT_EQ(notification->Decode().sendId, 77u);
    EXPECT_EQ(m_module.Pending(), 0u);
}

TEST_F(CommandHandlers, SendReplyFasterThanTheAnswerStillFollowsIt) {
    // The reply is ready before the provider's Send returns, so it reaches
    // RECEIVE_THREAD while MAIN_THREAD has yet to answer.
    ASSERT_EQ(Sim("next send stall 500"), "ok");
    uint32_t packetId = m_module.NextPacketId();
    ASSERT_EQ(m_module.Send(packetId, Send(0xBEEF, 0, "fast", kPrinterA)), 0);
    // The two messages are taken in arrival order and not swapped: the notification must wait
    // behind the immediate answer even though its reply was ready first.
    std::optional<Message> first = m_module.WaitAnswerFor(packetId);
    std::optional<Message> second = m_module.WaitAnswerFor(packetId);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->Decode().kind, ekq::AnswerKind::Response) << first->Describe();
    EXPECT_EQ(first->Decode().returnCode, 0u);
    ekq::Answer n = second->Decode();
    EXPECT_EQ(n.kind, ekq::AnswerKind::Notification) << second->Describe();
    EXPECT_EQ(n.sendId, 0xBEEFu);
    EXPECT_EQ(n.returnCode, 4u);
    // The text is given without a sender tag, so it covers both the response and the notification
    // way.
    EXPECT_FALSE(m_trace->Contains("can't find destination"));
}

TEST_F(CommandHandlers, StatusRepliesBecomeResponses) {
    // The first status fills the cache; the replies below are pushed by hand
    // under the request ids read from the trace.
    ASSERT_EQ(Sim("next status drop"), "ok");
    uint32_t packetId = m_module.NextPacketId();
    ASSERT_EQ(m_module.Send(packetId, Status(0x33, kPrinterA)), 0);
    // The command must have finished before the provider's last status and the request id are
    // read.
    ASSERT_TRUE(m_trace->WaitFor("[MAIN_THREAD] EKQCMD_STATUS(OUT)", 10000));
    // The simulator prints the parameter in decimal: 0x33 is 51.
    EXPECT_EQ(Sim("laststatus " + kPrinterA), "51");
    std::string id = RequestIdOf("EKQCMD_STATUS", 0);
    ASSERT_EQ(Sim("push " + id + " 12 size 12"), "ok");
    std::optional<Message> m = m_module.WaitAnswerFor(packetId);
    ASSERT_TRUE(m);
    ekq::Answer a = m->Decode();
    EXPECT_EQ(a.commandType, ekq::CMD_STATUS);
    EXPECT_EQ(a.returnCode, 12u);
    EXPECT_EQ(Text(a), std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b", 12));

    // Result 0: no data, even though the reply carries bytes.
    ASSERT_EQ(Sim("next status drop"), "ok");
    packetId = m_module.NextPacketId();
    ASSERT_EQ(m_module.Send(packetId, Status(0, kPrinterA)), 0);
    ASSERT_TRUE(m_trace->WaitFor("[STATUS] printerName: " + kPrinterA, 10000));
    // Index 1 means the second status request. Its id may not be traced yet, so it is polled for
    // up to 500 * 10 ms = 5 seconds.
    for (int i = 0; i < 500 && RequestIdOf("EKQCMD_STATUS", 1).empty(); ++i) Sleep(10);
    id = RequestIdOf("EKQCMD_STATUS", 1);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(Sim("push " + id + " 0 size 5"), "ok");
    m = m_module.WaitAnswerFor(packetId);
    ASSERT_TRUE(m);
    // Eight bytes hold the command type and the return code and leave nothing for the five bytes
    // of the reply.
    EXPECT_EQ(m->data.size(), 8u) << m->Describe();
    EXPECT_EQ(m->Decode().returnCode, 0u);
    // Two status requests, one connection query: the second took its address from the cache.
    EXPECT_EQ(SimCount("connect"), 1);

    // A refused status request is answered with the converted code.
    ASSERT_EQ(Sim("next status refuse -10"), "ok");
    ExpectFailure(Ask(Status(0, kPrinterA)), ekq::CMD_STATUS, ekq::RC_PORT_ERROR_2, "refused");
    // The comma before the colon is part of the expected trace text; tidying it here would break
    // the match.
    EXPECT_TRUE(m_trace->WaitFor("[STATUS] KQPERROR [Code,:-10 RequestId:", 5000));
}

// A connection query that finds the printer but reports no channel (result
// 0) gives no usable address; the module is told so instead of getting a
// success code with nothing behind it.
TEST_F(CommandHandlers, AddressLookupWithResultZeroIsAFailure) {
    // The script makes the query return 0, which a test for negative codes alone would let through
    // as success.
    ASSERT_EQ(Sim("next connect refuse 0"), "ok");
    ExpectFailure(Ask(Status(0, kPrinterB)), ekq::CMD_STATUS, ekq::RC_NO_CONNECT_INFO,
                  "status");
    EXPECT_TRUE(m_trace->WaitFor("[GETCONNECTINFO] KQPERROR [Code:0, RequestId:", 5000));
    // The request must stop at the lookup and not go to the provider with an unusable address.
    EXPECT_EQ(SimCount("status"), 0);
}
