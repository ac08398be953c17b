// kqclient's number and byte parsing, request limits and the way answers
// are shown, without a device.
#include "AnswerFormat.h"
#include "ByteText.h"
#include "ClientOptions.h"
#include "PrinterReport.h"
#include "RequestBuild.h"
#include "StatusView.h"
#include "SystemText.h"
#include "KQPIPP.h"
#include "eKQModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kqclient;

namespace {

// Stands in for the ANSI code page: Latin-1 to UTF-8.
std::string Latin1ToUtf8(const std::string& text) {
    // Latin-1 values are the Unicode code points themselves, so two bytes are enough. For 0xE9:
    // 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
    std::string out;
    for (char c : text) {
        // Plain char may be signed, and a negative value would pass the test below 0x80 and break
        // the shift.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(KqclientParse, NumbersAreDecimalOrHexWithoutSignOrOctal) {
    // The pairs around the limit are 4294967295, the largest 32-bit value, and 4294967296, one
    // past it; 010 has to be ten and not the octal eight.
    const struct {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {
        {"0", true, 0},        {"010", true, 10},           {"0x1F", true, 31},  {"0XfF", true, 255},
        {"4294967295", true, 0xFFFFFFFFu}, {"4294967296", false, 0}, {"0x100000000", false, 0},
        {"-1", false, 0},      {"+1", false, 0},            {"", false, 0},      {"0x", false, 0},
        {" 5", false, 0},      {"5ms", false, 0},           {"0b1", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A marker value: after a refusal it must still be there, which shows that the parser
        // writes only on success.
        uint32_t v = 12345;
        EXPECT_EQ(ParseNumber(c.text, 0, 0xFFFFFFFFu, &v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 12345u);
    }
    uint32_t v;
    // The bounds are the caller's: 0 and 11 are valid numbers, but each lies one step outside 1 to
    // 10.
    EXPECT_FALSE(ParseNumber("0", 1, 10, &v));
    EXPECT_FALSE(ParseNumber("11", 1, 10, &v));
}

TEST(KqclientParse, HexBytes) {
    // Blanks, colons and dashes may stand between bytes but not inside one: "1b 4" leaves a single
    // digit at the end, and "1 b40" splits a pair. Input without any byte is refused too.
    const struct {
        const char* text;
        const char* bytes;  // null: refused
    } cases[] = {
        {"1b 40", "\x1b\x40"}, {"1B:40-ff", "\x1b\x40\xff"}, {"1b40", "\x1b\x40"},
        {"1b 4", nullptr},     {"1 b40", nullptr},            {"zz", nullptr},  {"", nullptr}, {" ", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out = "unchanged";
        EXPECT_EQ(ParseHexBytes(c.text, &out), c.bytes != nullptr);
        // A refused text must leave the earlier content alone, so a half-parsed prefix never gets
        // out.
        EXPECT_EQ(out, c.bytes ? c.bytes : "unchanged");
    }
}

TEST(KqclientRequest, SizeLimitIsTheReceiverSizeAndNamesTheLargestPayload) {
    Options o;
    o.command = Command::Send;
    o.printer = "LPT Printer A";  // 13 characters
    // 16 fixed bytes, the payload, the name and its terminator.
    EXPECT_EQ(LargestPayload(100, 13), 100u - 30u);
    // The fixed part and the name use up all 30 bytes here, which leaves room for nothing.
    EXPECT_EQ(LargestPayload(30, 13), 0u);
    // 16 + 70 + 14 = 100, exactly the receiver size, so this is the largest request that passes.
    o.payload.assign(70, 'x');
    std::vector<unsigned char> data;
    std::string error;
    EXPECT_TRUE(BuildRequest(o, 100, &data, &error)) << error;
    EXPECT_EQ(data.size(), 100u);
    // The payload length also stands inside the request, and has to be that of the payload, not
    // the total of 100.
    EXPECT_EQ(ekq::GetU32(data.data() + ekq::kSendLengthOffset), 70u);
    // One more byte makes 101 and tips the check.
    o.payload.push_back('x');
    EXPECT_FALSE(BuildRequest(o, 100, &data, &error));
    EXPECT_EQ(error,
              "request of 101 bytes is larger than the device takes: the largest payload for this printer name is 70 "
              "bytes (device receiver size 100 bytes, registry value ReceiverSize)");

    o.command = Command::Status;
    EXPECT_TRUE(BuildRequest(o, 100, &data, &error));
    // A status request is 8 fixed bytes and the name with its terminator, 22 in all. The 71
    // payload bytes are still in the options, and the size shows that they are not counted.
    EXPECT_EQ(data.size(), 8u + 14u);
    // One byte less than the 22 needed.
    EXPECT_FALSE(BuildRequest(o, 21, &data, &error));
}

TEST(KqclientBytes, HexAndPrintableRenderingCannotBeConfused) {
    // An escape byte and the four characters "\x1B" look different.
    std::vector<std::string> rows = HexDump(std::string("\x1b@\\x1B", 6));
    // An ASSERT, because indexing an empty vector in the next line would be undefined.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "0000  1b 40 5c 78 31 42                                |.@\\x1B|");
    // A row holds 16 bytes, so the seventeenth opens a second one, whose offset 0010 is in hex.
    rows = HexDump(std::string(17, 'A'));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].substr(0, 8), "0010  41");
    EXPECT_EQ(HexString(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");

    std::string text;
    // Zero bytes at the end are taken as terminators and dropped; one in the middle, as below,
    // makes the data binary.
    EXPECT_TRUE(AsText(std::string("MFG:Z;\0\0", 8), &text));
    EXPECT_EQ(text, "MFG:Z;");
    EXPECT_TRUE(AsText("caf\xe9", &text));  // ANSI text passes as it stands
    EXPECT_FALSE(AsText(std::string("a\0b", 3), &text));
    EXPECT_FALSE(AsText("a\x1b", &text));
    // Empty data does not count as text, so a caller needs its own wording for it.
    EXPECT_FALSE(AsText(std::string(), &text));
}

// Builds the outcome of a request that the device has answered, with the code and bytes given. The
// tests change single fields afterwards to get the other states.
Outcome Answered(Command command, uint32_t code, const std::string& result) {
    Outcome o;
    o.command = command;
    o.printer = "LPT Printer A";
    o.device = ekq::kDeviceName;
    o.haveResponse = true;
    // Every command other than DeviceId carries the status type here; the tests that look at the
    // type in the output use DeviceId.
    o.commandType = command == Command::DeviceId ? ekq::CMD_DEVICEID : ekq::CMD_STATUS;
    o.returnCode = code;
    o.result = result;
    return o;
}

TEST(KqclientOutput, TextSaysWhatEachNumberIs) {
    // The id is 20 bytes long, 13 up to the first semicolon and 7 after it, and a provider result
    // is that byte count. Hence "20 OK" and "20 bytes" in the text.
    std::string id = "MFG:Zarnovia;MDL:Q7;";
    std::string text = FormatText(Answered(Command::DeviceId, static_cast<uint32_t>(id.size()), id), Latin1ToUtf8);
    EXPECT_EQ(text,
              "deviceid \"LPT Printer A\"\n"
              "  result       : 20 OK (provider result)\n"
              "  device id    : MFG:Zarnovia;MDL:Q7;\n"
              "  data         : 20 bytes\n");

    text = FormatText(Answered(Command::Status, 2, std::string("\x18\x00", 2)), Latin1ToUtf8);
    EXPECT_TRUE(Has(text, "  status       : 2 bytes\n    0000  18 00 ")) << text;

    // One channel of three 32-bit words, lowest byte first: 02 01 00 00 reads as 0x00000102. The
    // return code here counts channels, while the 12 counts bytes.
    Outcome channels = Answered(Command::Channels, 1, std::string("\x01\0\0\0\x02\x01\0\0\x03\0\0\0", 12));
    text = FormatText(channels, Latin1ToUtf8);
    EXPECT_TRUE(Has(text, "  result       : 1 OK (channel count)\n  channels     : 1 (12 bytes)\n")) << text;
    EXPECT_TRUE(Has(text, "      0  0x00000001  0x00000102  0x00000003\n")) << text;

    Outcome failed = Answered(Command::Status, ekq::RC_INVALID_PRINTER, "");
    // Codes of the error range are shown in hex with their name, whereas good results are plain
    // decimals.
    EXPECT_TRUE(Has(FormatText(failed, Latin1ToUtf8), "  result       : 0xFF010002 INVALID_PRINTER\n"));
    EXPECT_EQ(ErrorLine(failed, 5000), "failed: 0xFF010002 INVALID_PRINTER");
    EXPECT_EQ(ExitCode(failed), EXIT_FAILURE_CODE);

    // A send has two results: 0 says that the device accepted the request, and the notification
    // that follows carries what the provider made of it.
    Outcome send = Answered(Command::Send, 0, "");
    send.haveNotification = true;
    send.notifyCode = 4;
    send.sendId = 42;
    send.notifyResult = std::string("\x0e\0\0\0", 4);
    text = FormatText(send, Latin1ToUtf8);
    EXPECT_TRUE(Has(text, "  result       : 0 OK (accepted)\n  notification : 4 OK (provider result)\n"
                          "  send id      : 42\n  reply        : 4 bytes\n    0000  0e 00 00 00 "))
        << text;
    // A device id that is not text is shown only as bytes.
    text = FormatText(Answered(Command::DeviceId, 3, std::string("a\x01z", 3)), Latin1ToUtf8);
    EXPECT_TRUE(Has(text, "  device id    : 3 bytes\n    0000  61 01 7a ")) << text;
    EXPECT_TRUE(Has(text, "|a.z|")) << text;
}

TEST(KqclientOutput, JsonCarriesBytesAsHexAndTextAsUtf8) {
    // Nine bytes, of which the é is a single one in ANSI. The hex keeps that e9 as it came, while
    // "deviceId" holds the two-byte UTF-8 form.
    std::string id = "MFG:Caf\xe9;";
    std::string json = FormatJson(Answered(Command::DeviceId, static_cast<uint32_t>(id.size()), id), Latin1ToUtf8);
    EXPECT_TRUE(Has(json, "\"bytes\":9,\"hex\":\"4d46473a436166e93b\"")) << json;
    EXPECT_TRUE(Has(json, "\"deviceId\":\"MFG:Caf\xc3\xa9;\"")) << json;
    EXPECT_FALSE(Has(json, "\\u00")) << json;
    EXPECT_TRUE(Has(json, "\"result\":{\"code\":9,\"hex\":\"0x00000009\",\"name\":\"OK\",\"ok\":true}")) << json;
    EXPECT_TRUE(Has(json, "\"commandType\":\"0x10030001\",\"commandName\":\"EKQCMD_DEVICEID\"")) << json;
    EXPECT_EQ(json.back(), '\n');

    Outcome o = Answered(Command::Status, 0, "");
    o.printer = "Dr\xfc" "cker";
    // The state outranks the response fields that Answered has filled in: the code is 2 although
    // the return code is 0.
    o.state = State::Timeout;
    json = FormatJson(o, Latin1ToUtf8);
    EXPECT_TRUE(Has(json, "\"printer\":\"Dr\xc3\xbc" "cker\"")) << json;
    EXPECT_TRUE(Has(json, "\"outcome\":\"timeout\"")) << json;
    EXPECT_TRUE(Has(json, "\"exitCode\":2}")) << json;

    // Result codes are the unsigned words they are on the wire.
    json = FormatJson(Answered(Command::Status, ekq::RC_INVALID_PRINTER, ""), Latin1ToUtf8);
    // 0xFF010002 is 4278255618 unsigned; printed as a signed number it would come out negative.
    EXPECT_TRUE(Has(json, "\"result\":{\"code\":4278255618,\"hex\":\"0xFF010002\",\"name\":\"INVALID_PRINTER\"")) << json;

    // A usage error has no outcome to format, so it has a function of its own; its text goes
    // through the same conversion, since it may quote an argument.
    EXPECT_EQ(FormatUsageJson("bad \xe9", "kqclient --help", Latin1ToUtf8),
              "{\"outcome\":\"usage\",\"error\":\"bad \xc3\xa9\",\"hint\":\"kqclient --help\",\"exitCode\":4}\n");
}

// The IPP provider's status text, as its header documents it, with a key
// this client does not know and a message in UTF-8.
const char kIppStatus[] =
    "state=stopped;reasons=media-empty-error,toner-low-warning,job%2Creport-report,none;message=Bereit \xe2\x80\x93 "
    "Fach 2;accepting=0;jobs=3;markers=2;marker1.name=Black Toner;marker1.type=toner;marker1.color=#000000;"
    "marker1.level=75;marker1.low=10;marker2.name=Waste;marker2.type=waste-toner;marker2.level=-3;"
    "printer-location=Room 4%3B east;";

TEST(KqclientStatus, IppTextBecomesLabelledFields) {
    IppStatus s;
    ASSERT_TRUE(ParseIppStatus(kIppStatus, &s));
    EXPECT_EQ("stopped", s.state);
    // There are four reasons although the text holds a further escaped comma: the list is split
    // first and %2C decoded afterwards. Decoding first would give five.
    ASSERT_EQ(4u, s.reasons.size());
    EXPECT_EQ("job,report-report", s.reasons[2]) << "a comma inside a reason is %2C";
    // The severity is the suffix of the reason; "none" has no such suffix and gets an empty
    // string.
    EXPECT_EQ("error", ReasonSeverity(s.reasons[0]));
    EXPECT_EQ("warning", ReasonSeverity(s.reasons[1]));
    EXPECT_EQ("report", ReasonSeverity(s.reasons[2]));
    EXPECT_EQ("", ReasonSeverity("none"));
    std::vector<std::string> lines = IppStatusLines(s);
    // The level 75 fills eight of ten places because 7.5 is rounded up. The level -3 has no bar
    // and reads "some left". A key that the client does not know is kept under its own name, with
    // %3B decoded to a semicolon.
    const std::vector<std::string> expected = {
        "  state        : stopped",
        "  reasons      : media-empty-error (error), toner-low-warning (warning), job,report-report (report), none",
        "  message      : Bereit \xe2\x80\x93 Fach 2",
        "  accepting    : no",
        "  jobs         : 3",
        "  supply 1     : Black Toner (toner, #000000)  [########..]  75%  low=10",
        "  supply 2     : Waste (waste-toner)  some left",
        "  printer-location: Room 4; east",
    };
    EXPECT_EQ(expected, lines);
    // Each text misses the form in one way, such as no closing semicolon, a part without '=' or an
    // empty key. They have to be refused so that another provider's status is shown as plain text
    // or bytes.
    for (const char* text : {"", "state=idle", "state=idle;junk", "=x;", "not a status at all"})
        EXPECT_FALSE(ParseIppStatus(text, &s)) << text;
    // Only 0 to 100 is a percentage. Negative values have fixed meanings, and 250 is shown as the
    // bare number without a bar.
    EXPECT_EQ("[..........]   0%", LevelText(0));
    EXPECT_EQ("[##########] 100%", LevelText(100));
    EXPECT_EQ("no level", LevelText(-1));
    EXPECT_EQ("level unknown", LevelText(-2));
    EXPECT_EQ("level 250", LevelText(250));
}

TEST(KqclientStatus, StatusIsFieldsTextOrBytesAndJsonKeepsTheText) {
    // The return code of a status is its length in bytes, so it is taken from the text itself.
    Outcome ipp = Answered(Command::Status, static_cast<uint32_t>(std::strlen(kIppStatus)), kIppStatus);
    std::string text = FormatText(ipp, Latin1ToUtf8);
    EXPECT_TRUE(Has(text, "  status       : IPP printer status, ")) << text;
    EXPECT_TRUE(Has(text, "  message      : Bereit \xe2\x80\x93 Fach 2\n")) << text << " (UTF-8 taken as UTF-8)";
    std::string json = FormatJson(ipp, Latin1ToUtf8);
    EXPECT_TRUE(Has(json, "\"text\":\"state=stopped;")) << json;
    EXPECT_TRUE(Has(json, "Bereit \xe2\x80\x93 Fach 2")) << json;
    // This is what the first two bytes of the dash, e2 80, become when UTF-8 is taken for Latin-1
    // and converted again.
    EXPECT_FALSE(Has(json, "\xc3\xa2\xc2\x80")) << "UTF-8 converted twice: " << json;
    EXPECT_TRUE(Has(json, "\"reasons\":[{\"reason\":\"media-empty-error\",\"severity\":\"error\"}")) << json;
    EXPECT_TRUE(Has(json, "{\"index\":1,\"name\":\"Black Toner\",\"type\":\"toner\",\"color\":\"#000000\","
                          "\"level\":75,\"low\":\"10\"}"))
        << json;
    // Unknown keys are gathered under "other", already decoded, so nothing that the printer
    // reported gets lost.
    EXPECT_TRUE(Has(json, "\"other\":{\"printer-location\":\"Room 4; east\"}")) << json;

    // Text of another provider, in the ANSI code page, and bytes that are no text.
    text = FormatText(Answered(Command::Status, 5, "Pr\xeat"), Latin1ToUtf8);
    EXPECT_TRUE(Has(text, "  status       : Pr\xc3\xaat\n")) << text;
    text = FormatText(Answered(Command::Status, 4, std::string("\x18\0\x7f\x41", 4)), Latin1ToUtf8);
    // The zero byte in the middle rules out text, so the four bytes are dumped; 18, 00 and 7f
    // appear as dots.
    EXPECT_TRUE(Has(text, "  status       : 4 bytes\n    0000  18 00 7f 41 ")) << text;
    EXPECT_TRUE(Has(text, "|...A|")) << text;
}

TEST(KqclientStatus, JobReplyIsJobIdStateAndBytesAndItsTailStaysHex) {
    Outcome send = Answered(Command::Send, 0, "");
    send.haveNotification = true;
    // The code is the length of the reply, 20 bytes.
    send.notifyCode = 20;
    send.sendId = 7;
    // Four words, lowest byte first: job 12, state 5, IPP status 1 and 14 bytes sent. The last
    // four bytes do not begin with a version this client knows, so they stay a tail in hex.
    send.notifyResult = std::string("\x0c\0\0\0\x05\0\0\0\x01\0\0\0\x0e\0\0\0\x02\x00\xab\xcd", 20);
    std::string text = FormatText(send, Latin1ToUtf8);
    EXPECT_TRUE(Has(text, "  job id       : 12\n  job state    : 5 processing\n"
                          "  IPP status   : 0x0001 successful-ok-ignored-or-substituted-attributes\n"
                          "  bytes sent   : 14\n  more         : 4 bytes\n    0000  02 00 ab cd "))
        << text;
    std::string json = FormatJson(send, Latin1ToUtf8);
    // "refused" is false because the notification is a byte count and the IPP status 1 is one of
    // the successful ones; "version" is 0 for a reply that carries none.
    EXPECT_TRUE(Has(json, "\"job\":{\"jobId\":12,\"jobState\":5,\"jobStateName\":\"processing\",\"ippStatus\":1,"
                          "\"ippStatusHex\":\"0x0001\",\"bytesSent\":14,\"refused\":false,\"version\":0,"
                          "\"tail\":\"0200abcd\"}"))
        << json;
    send.notifyResult.resize(15);  // short of a job reply: bytes
    EXPECT_TRUE(Has(FormatText(send, Latin1ToUtf8), "  reply        : 15 bytes\n")) << FormatText(send, Latin1ToUtf8);
}

// A job reply of version 1 as KQPIPP.h lays it out: the 16 bytes, then the
// version, impressions, how the following ended, the lengths of the two texts
// and the texts themselves.
std::string JobReplyV1(uint32_t jobId, uint32_t state, uint32_t ipp, uint32_t bytes, uint32_t impressions,
                       uint32_t followed, const std::string& reasons, const std::string& message) {
    std::string out;
    // Appends a word with its lowest byte first, whatever the byte order of the machine.
    auto word = [&out](uint32_t w) {
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(w >> shift));
    };
    // Seven words make 28 bytes; the 1 after the byte count is the version.
    for (uint32_t w : {jobId, state, ipp, bytes, 1u, impressions, followed}) word(w);
    // Both lengths are 16-bit values, lowest byte first, and both come before the texts, so the
    // first text starts at byte 32.
    out.push_back(static_cast<char>(reasons.size()));
    out.push_back(static_cast<char>(reasons.size() >> 8));
    out.push_back(static_cast<char>(message.size()));
    out.push_back(static_cast<char>(message.size() >> 8));
    return out + reasons + message;
}

TEST(KqclientStatus, VersionedJobRepliesAreReadAndARefusalFailsTheSend) {
    Outcome send = Answered(Command::Send, 0, "");
    send.haveNotification = true;
    send.notifyCode = kqpipp::kJobTaken;
    send.sendId = 7;
    // Job 41 in state 9, with 12 bytes sent and one impression, followed to its end; every part of
    // the layout is filled.
    send.notifyResult = JobReplyV1(41, 9, 0, 12, 1, kqpipp::kJobEnded, "job-completed-successfully", "Done.");
    std::string text = FormatText(send, Latin1ToUtf8);
    EXPECT_TRUE(Has(text, "  job id       : 41\n  job state    : 9 completed\n")) << text;
    EXPECT_TRUE(Has(text, "  job reasons  : job-completed-successfully\n  impressions  : 1\n"
                          "  followed     : to its end\n  message      : Done.\n"))
        << text;
    // Nothing is left over as a tail, so the reader has used the reply to its last byte.
    EXPECT_FALSE(Has(text, "more")) << text;
    EXPECT_EQ(ExitCode(send), EXIT_OK);

    // A refusal comes with the printer's IPP status as a code of 0 or more:
    // the client says what it is and the send fails.
    send.notifyCode = 0x040B;
    send.notifyResult = JobReplyV1(0, 0, 0x040B, 0, kqpipp::kNoImpressions, kqpipp::kNotFollowed, "",
                                   "Unsupported format %27application%2Foctet-stream%27.");
    text = FormatText(send, Latin1ToUtf8);
    // 1035 is 0x040B in decimal. Read as an ordinary provider result it would look like a success
    // with 1035 bytes.
    EXPECT_TRUE(Has(text, "  notification : 1035 the printer refused the job\n")) << text;
    // The escapes in the message are decoded for display: %27 is an apostrophe and %2F a slash.
    EXPECT_TRUE(Has(text, "  message      : Unsupported format 'application/octet-stream'.\n")) << text;
    // The device accepted the request with 0, yet the send fails, because the printer's refusal
    // decides the exit code.
    EXPECT_EQ(ExitCode(send), EXIT_FAILURE_CODE);
    EXPECT_EQ(ErrorLine(send, 5000), "the printer refused the job: IPP status 0x040B "
                                     "client-error-attributes-or-values-not-supported: Unsupported format "
                                     "'application/octet-stream'.");
    std::string json = FormatJson(send, Latin1ToUtf8);
    // The "no impressions" value becomes null, so a reader cannot take it for a count.
    EXPECT_TRUE(Has(json, "\"refused\":true,\"version\":1,\"reasons\":\"\",\"impressions\":null,"
                          "\"followed\":\"not followed\",\"message\":\"Unsupported format "
                          "'application/octet-stream'.\""))
        << json;
    EXPECT_TRUE(Has(json, "\"exitCode\":1}")) << json;
}

TEST(KqclientText, Utf8IsTakenAsItIsAndAnythingElseAsAnsi) {
    for (const char* good : {"", "plain", "Dr\xc3\xbc" "cker", "\xe2\x80\x93", "\xf0\x9f\x96\xa8"}) EXPECT_TRUE(IsUtf8(good)) << good;
    // In order: a lone ANSI byte, an overlong form of the slash, a surrogate, a sequence cut
    // short, and a code point above U+10FFFF. A check of the lead bytes alone would let some of
    // these through.
    for (const char* bad : {"Dr\xfc" "cker", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x80", "\xf4\x90\x80\x80"})
        EXPECT_FALSE(IsUtf8(bad)) << bad;
    // Both spellings end as the same UTF-8; the second is recognised and left alone, so nothing is
    // converted twice.
    EXPECT_EQ("Dr\xc3\xbc" "cker", ReplyToUtf8("Dr\xfc" "cker", Latin1ToUtf8));
    EXPECT_EQ("Dr\xc3\xbc" "cker", ReplyToUtf8("Dr\xc3\xbc" "cker", Latin1ToUtf8));
}

TEST(KqclientPrinters, EachPrinterWithPortAndWhatTheDeviceAnswered) {
    // Device ids come with short or long key names, and with blanks around the values, which are
    // trimmed. A key that is absent gives an empty string.
    EXPECT_EQ("Vellumoro", ParseDeviceId("MFG:Vellumoro;MDL:Ember 3;CMD:VMTL;").make);
    EXPECT_EQ("Ember 3", ParseDeviceId("MANUFACTURER: Vellumoro ; MODEL:Ember 3").model);
    EXPECT_EQ("", ParseDeviceId("CMD:X;").make);

    PrinterReport a;
    a.printer = {"Dr\xfc" "cker", "LPT9:", "ZSim Line Driver"};
    a.resolve = Answered(Command::Resolve, 0, "Dr\xfc" "cker");
    a.deviceId = Answered(Command::DeviceId, 20, "MFG:ZSim;MDL:Box 9;");
    a.status = Answered(Command::Status, 1, "\x18");
    PrinterReport b;
    // The empty driver name leaves out the whole bracket in the text below, instead of printing an
    // empty one.
    b.printer = {"Office", "FILE:", ""};
    // Only the resolve is filled in: for a printer that the device does not know, the report ends
    // there, without make, model or status lines.
    b.resolve = Answered(Command::Resolve, ekq::RC_INVALID_PRINTER, "");
    std::string text = FormatPrintersText({a, b}, ekq::kDeviceName, Latin1ToUtf8);
    EXPECT_EQ("printer \"Dr\xc3\xbc" "cker\" on LPT9: (driver ZSim Line Driver)\n"
              "  device       : resolved\n"
              "  make         : ZSim\n"
              "  model        : Box 9\n"
              "  status       : 1 byte\n"
              "    0000  18                                               |.|\n"
              "printer \"Office\" on FILE:\n"
              "  device       : not resolved: 0xFF010002 INVALID_PRINTER\n"
              "2 printers, 1 resolved by \"LocalDevice\"\n",
              text);
    std::string json = FormatPrintersJson({a, b}, Latin1ToUtf8);
    EXPECT_EQ('[', json.front()) << json;
    EXPECT_TRUE(Has(json, "{\"name\":\"Dr\xc3\xbc" "cker\",\"port\":\"LPT9:\",\"driver\":\"ZSim Line Driver\","
                          "\"outcome\":\"answered\",\"resolved\":true,"))
        << json;
    EXPECT_TRUE(Has(json, "\"mfg\":\"ZSim\",\"mdl\":\"Box 9\"")) << json;
    EXPECT_TRUE(Has(json, "\"status\":{\"result\":{\"code\":1,")) << json;
    EXPECT_TRUE(Has(json, "\"resolved\":false,\"resolve\":{\"code\":4278255618,")) << json;
    // Printer b was refused by the device, but the device did answer, so the list as a whole is a
    // success.
    EXPECT_EQ(EXIT_OK, PrintersExitCode({a, b}));
    // Now the request never got to the device, and one such printer is enough to change the code
    // for the list.
    b.resolve.state = State::Undelivered;
    EXPECT_EQ(EXIT_UNREACHABLE, PrintersExitCode({a, b}));
    // Without printers the output is still a valid JSON array.
    EXPECT_EQ("[]\n", FormatPrintersJson({}, Latin1ToUtf8));
}

}  // namespace

namespace {

// The converter kqclient uses for JSON, on whatever ANSI code page this is.
TEST(KqclientSystemText, AnsiTextBecomesUtf8) {
    char ansi[8];
    BOOL lossy = FALSE;
    // Lets the system spell é in its own code page. The length of 1 leaves out the terminator, so
    // n counts just the bytes of the character and the buffer is not a C string.
    int n = WideCharToMultiByte(CP_ACP, 0, L"\u00e9", 1, ansi, sizeof ansi, nullptr, &lossy);
    ASSERT_GT(n, 0);
    // A replaced character would make the comparison below fail for a reason that has nothing to
    // do with AnsiToUtf8.
    if (lossy) GTEST_SKIP() << "this code page has no e acute";
    EXPECT_EQ(AnsiToUtf8("caf" + std::string(ansi, static_cast<size_t>(n))), "caf\xc3\xa9");
    EXPECT_EQ(AnsiToUtf8(""), "");
    // Only the start is compared, because the rest is the system's message in the language of the
    // machine.
    EXPECT_EQ(Win32ErrorText(ERROR_FILE_NOT_FOUND).substr(0, 9), "error 2: ");
}

}  // namespace
