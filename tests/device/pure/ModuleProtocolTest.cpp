// The client-side builders and decoder of eKQModule.h agree with the
// device's parsers, and the decoder stays inside what it is given.
#include "RequestParse.h"
#include "eKQModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(ModuleProtocol, BuiltRequestsParseBack) {
    unsigned char buf[1024];
    char composite[512];
    size_t c = ekq::BuildComposite(composite, sizeof composite, "ABC", "LPT Printer A");
    ASSERT_EQ(c, std::strlen(composite));
    char name[256];
    ASSERT_EQ(kqdev::ExtractPrinterName(composite, c, name, sizeof name), kqdev::ParseResult::Ok);
    EXPECT_STREQ(name, "LPT Printer A");

    // Three 32-bit words take 12 bytes, then come the composite's c characters and its terminator.
    // The null buffer of size 0 below asks for that same size without anything being written.
    size_t n = ekq::BuildResolve(buf, sizeof buf, ekq::RESOLVE_NAME_ONLY, composite);
    ASSERT_EQ(n, 12 + c + 1);
    EXPECT_EQ(n, ekq::BuildResolve(nullptr, 0, 1, composite));
    kqdev::ResolveArgs r;
    ASSERT_EQ(kqdev::ParseResolve(buf, n, &r), kqdev::ParseResult::Ok);
    EXPECT_EQ(r.resolveMode, 1u);
    EXPECT_STREQ(r.composite, composite);

    // Two words of 4 bytes each and "P" with its terminator make 10.
    n = ekq::BuildStatus(buf, sizeof buf, 0x55, "P");
    ASSERT_EQ(n, 10u);  // the shortest status request
    kqdev::StatusArgs s;
    ASSERT_EQ(kqdev::ParseStatus(buf, n, &s), kqdev::ParseResult::Ok);
    EXPECT_EQ(s.argument, 0x55u);

    // Four words make 16 bytes, the payload adds 1 and "P" with its terminator 2, which gives 19.
    n = ekq::BuildSend(buf, sizeof buf, 77, 3, "x", 1, "P");
    ASSERT_EQ(n, 19u);  // the shortest send request
    kqdev::SendArgs d;
    ASSERT_EQ(kqdev::ParseSend(buf, n, &d), kqdev::ParseResult::Ok);
    EXPECT_EQ(d.sendId, 77u);
    EXPECT_EQ(d.payloadLength, 1u);

    n = ekq::BuildDeviceId(buf, sizeof buf, "LPT Printer B");
    kqdev::NameArgs a;
    ASSERT_EQ(kqdev::ParseNameRequest(buf, n, &a), kqdev::ParseResult::Ok);
    // The parser of name requests also takes channel info requests, so its success does not prove
    // which command was built; the command word is checked on its own.
    EXPECT_EQ(ekq::GetU32(buf), ekq::CMD_DEVICEID);
}

// A builder reports refusal by returning 0, so callers must check the size before they send
// anything.
TEST(ModuleProtocol, BuildersRefuseWhatDoesNotFit) {
    unsigned char buf[64];
    std::string longName(256, 'x');
    EXPECT_EQ(ekq::BuildDeviceId(buf, sizeof buf, longName.c_str()), 0u);
    EXPECT_EQ(ekq::BuildStatus(buf, 9, 0, "P"), 0u);  // needs 10
    EXPECT_EQ(ekq::BuildSend(buf, sizeof buf, 1, 0, "x", 0, "P"), 0u);
    EXPECT_EQ(ekq::BuildSend(buf, sizeof buf, 1, 0, "x", 1, nullptr), 0u);
    char composite[600];
    EXPECT_EQ(ekq::BuildComposite(composite, 10, "A", "P"), 0u);
    // The buffer has room here, so it is the composite's own limit that refuses: a 15-character
    // prefix, "500:", 500 characters, a separator and "P" make 521, and the device takes at most
    // 511.
    EXPECT_EQ(ekq::BuildComposite(composite, sizeof composite, std::string(500, 'e').c_str(), "P"), 0u);
}

TEST(ModuleProtocol, DecodeAnswers) {
    unsigned char b[20];
    ekq::PutU32(b, ekq::RC_DATA_TOO_SHORT);
    // A response of exactly 4 bytes is a lone return code and decodes as a refusal.
    ekq::Answer a = ekq::DecodeAnswer(ekq::MSG_RESPONSE, b, 4);
    EXPECT_EQ(a.kind, ekq::AnswerKind::Refusal);
    EXPECT_EQ(a.returnCode, ekq::RC_DATA_TOO_SHORT);

    // A full response starts with the command word and the return code. Of 20 bytes these take 8,
    // which leaves a result of 12. The result is a pointer into b, not a copy, so it is valid only
    // as long as the buffer is.
    ekq::PutU32(b, ekq::CMD_STATUS);
    ekq::PutU32(b + 4, 12);
    a = ekq::DecodeAnswer(ekq::MSG_RESPONSE, b, 20);
    EXPECT_EQ(a.kind, ekq::AnswerKind::Response);
    EXPECT_EQ(a.commandType, ekq::CMD_STATUS);
    EXPECT_EQ(a.returnCode, 12u);
    EXPECT_EQ(a.result, b + 8);
    EXPECT_EQ(a.resultLength, 12u);

    // With nothing behind the two words the result pointer is null and does not point at the end
    // of the data. Five bytes are more than a refusal and less than a full response, hence
    // Invalid.
    a = ekq::DecodeAnswer(ekq::MSG_RESPONSE, b, 8);
    EXPECT_EQ(a.result, nullptr);
    EXPECT_EQ(a.resultLength, 0u);
    EXPECT_EQ(ekq::DecodeAnswer(ekq::MSG_RESPONSE, b, 5).kind, ekq::AnswerKind::Invalid);

    // A notification has a third word, the send id, so 12 bytes is its least length and 11 is
    // Invalid. The length alone is not enough: with a command's word in first place the same 12
    // bytes are rejected too.
    ekq::PutU32(b, ekq::NOTIFY_SEND_RESULT);
    ekq::PutU32(b + 4, 0);
    ekq::PutU32(b + 8, 4242);
    a = ekq::DecodeAnswer(ekq::MSG_NOTIFICATION, b, 12);
    EXPECT_EQ(a.kind, ekq::AnswerKind::Notification);
    EXPECT_EQ(a.sendId, 4242u);
    EXPECT_EQ(a.resultLength, 0u);
    EXPECT_EQ(ekq::DecodeAnswer(ekq::MSG_NOTIFICATION, b, 11).kind, ekq::AnswerKind::Invalid);
    ekq::PutU32(b, ekq::CMD_SEND);
    EXPECT_EQ(ekq::DecodeAnswer(ekq::MSG_NOTIFICATION, b, 12).kind, ekq::AnswerKind::Invalid);
    EXPECT_EQ(ekq::DecodeAnswer(2, b, 12).kind, ekq::AnswerKind::Invalid);
}
