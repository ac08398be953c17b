// kqclient's number and byte parsing, request limits and the way answers
// are shown, without a device.
#include "AnswerFormat.h"
#include "ByteText.h"
#include "ClientOptions.h"
#include "RequestBuild.h"
#include "SystemText.h"
#include "eKQModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kqclient;

namespace {

// Stands in for the ANSI code page: Latin-1 to UTF-8.
std::string Latin1ToUtf8(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Without the cast a char above 0x7F could be negative, pass the test below and be copied
        // unconverted.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out += c;
        } else {
            // Two bytes cover 0x80 to 0xFF: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The table sets the edges of the grammar: "010" is ten and not octal eight, 4294967295 is the
// largest value that fits, and one more is refused rather than wrapped. A sign, a leading blank, a
// trailing unit or a bare "0x" is refused as well.
TEST(KqclientParse, NumbersAreDecimalOrHexWithoutSignOrOctal) {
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
        // A value no case expects, so a refused text that still wrote to the output would show.
        uint32_t v = 12345;
        EXPECT_EQ(ParseNumber(c.text, 0, 0xFFFFFFFFu, &v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : 12345u);
    }
    uint32_t v;
    // Both are valid numbers just outside the range 1 to 10, so only the limits can refuse them.
    EXPECT_FALSE(ParseNumber("0", 1, 10, &v));
    EXPECT_FALSE(ParseNumber("11", 1, 10, &v));
}

// Blanks, colons and dashes may stand between bytes, or nothing at all, but each byte needs both
// digits together: "1b 4" ends on half a byte and "1 b40" splits one. Text without any byte is
// refused too.
TEST(KqclientParse, HexBytes) {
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
        // The expected bytes are compared as a C string, so a case with a 00 byte would need an
        // explicit length.
        EXPECT_EQ(out, c.bytes ? c.bytes : "unchanged");
    }
}

TEST(KqclientRequest, SizeLimitIsTheReceiverSizeAndNamesTheLargestPayload) {
    Options o;
    o.command = Command::Send;
    o.printer = "LPT Printer A";  // 13 characters
    // 16 fixed bytes, the payload, the name and its terminator.
    EXPECT_EQ(LargestPayload(100, 13), 100u - 30u);
    // With a 13-character name, 16 + 14 = 30 bytes are taken before any payload, so a limit of 30
    // leaves exactly none.
    EXPECT_EQ(LargestPayload(30, 13), 0u);
    o.payload.assign(70, 'x');
    std::vector<unsigned char> data;
    std::string error;
    // 16 + 70 + 14 = 100 bytes, an exact fit; one more payload byte below makes 101 and must be
    // refused.
    EXPECT_TRUE(BuildRequest(o, 100, &data, &error)) << error;
    EXPECT_EQ(data.size(), 100u);
    EXPECT_EQ(ekq::GetU32(data.data() + ekq::kSendLengthOffset), 70u);
    o.payload.push_back('x');
    EXPECT_FALSE(BuildRequest(o, 100, &data, &error));
    EXPECT_EQ(error,
              "request of 101 bytes is larger than the device takes: the largest payload for this printer name is 70 "
              "bytes (device receiver size 100 bytes, registry value ReceiverSize)");

    // The 71-byte payload is still set in the options, yet a status request does not carry it: 8
    // fixed bytes plus the name and its terminator make 22. A limit of 21 is therefore one byte
    // short.
    o.command = Command::Status;
    EXPECT_TRUE(BuildRequest(o, 100, &data, &error));
    EXPECT_EQ(data.size(), 8u + 14u);
    EXPECT_FALSE(BuildRequest(o, 21, &data, &error));
}

TEST(KqclientBytes, HexAndPrintableRenderingCannotBeConfused) {
    // An escape byte and the four characters "\x1B" look different.
    std::vector<std::string> rows = HexDump(std::string("\x1b@\\x1B", 6));
    ASSERT_EQ(rows.size(), 1u);
    // The escape byte shows as a dot, while the typed backslash, x, 1 and B show as themselves;
    // the hex column tells a real dot from a replaced byte.
    EXPECT_EQ(rows[0], "0000  1b 40 5c 78 31 42                                |.@\\x1B|");
    // One byte more than a row holds, so a second row starts at offset 0010.
    rows = HexDump(std::string(17, 'A'));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].substr(0, 8), "0010  41");
    // The length is given because the first byte is zero. Bytes from 0x80 up must still print as
    // two digits, which a sign-extended char would not.
    EXPECT_EQ(HexString(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");

    std::string text;
    // Zero bytes at the end are dropped, so 8 bytes become 6 characters. A zero in the middle, a
    // control character or empty input means the data is not text.
    EXPECT_TRUE(AsText(std::string("MFG:Z;\0\0", 8), &text));
    EXPECT_EQ(text, "MFG:Z;");
    EXPECT_TRUE(AsText("caf\xe9", &text));  // ANSI text passes as it stands
    EXPECT_FALSE(AsText(std::string("a\0b", 3), &text));
    EXPECT_FALSE(AsText("a\x1b", &text));
    EXPECT_FALSE(AsText(std::string(), &text));
}

// Builds an answered outcome for the tests to alter. The type is CMD_STATUS for all commands but
// DeviceId, so a test that checks the type of another command must set it itself.
Outcome Answered(Command command, uint32_t code, const std::string& result) {
    Outcome o;
    o.command = command;
    o.printer = "LPT Printer A";
    o.device = "LocalDevice";
    o.haveResponse = true;
    o.commandType = command == Command::DeviceId ? ekq::CMD_DEVICEID : ekq::CMD_STATUS;
    o.returnCode = code;
    o.result = result;
    return o;
}

TEST(KqclientOutput, TextSaysWhatEachNumberIs) {
    // The id is 20 characters long, and its length also serves as the return code, hence 20 in
    // both the result and the data line.
    std::string id = "MFG:Zarnovia;MDL:Q7;";
    std::string text = FormatText(Answered(Command::DeviceId, static_cast<uint32_t>(id.size()), id));
    EXPECT_EQ(text,
              "deviceid \"LPT Printer A\"\n"
              "  result       : 20 OK (provider result)\n"
              "  device id    : MFG:Zarnovia;MDL:Q7;\n"
              "  data         : 20 bytes\n");

    // The explicit length keeps the zero byte, which a plain literal would lose.
    text = FormatText(Answered(Command::Status, 2, std::string("\x18\x00", 2)));
    EXPECT_TRUE(Has(text, "  status       : 2 bytes\n    0000  18 00 ")) << text;

    // Three little-endian words describe the one channel; the second, bytes 02 01 00 00, must read
    // as 0x00000102.
    Outcome channels = Answered(Command::Channels, 1, std::string("\x01\0\0\0\x02\x01\0\0\x03\0\0\0", 12));
    text = FormatText(channels);
    EXPECT_TRUE(Has(text, "  result       : 1 OK (channel count)\n  channels     : 1 (12 bytes)\n")) << text;
    EXPECT_TRUE(Has(text, "      0  0x00000001  0x00000102  0x00000003\n")) << text;

    // A failure code is shown in hex with its name, unlike the decimal success values above.
    Outcome failed = Answered(Command::Status, ekq::RC_INVALID_PRINTER, "");
    EXPECT_TRUE(Has(FormatText(failed), "  result       : 0xFF010002 INVALID_PRINTER\n"));
    EXPECT_EQ(ErrorLine(failed, 5000), "failed: 0xFF010002 INVALID_PRINTER");
    EXPECT_EQ(ExitCode(failed), EXIT_FAILURE_CODE);

    // A send carries two codes: the first says it was accepted, the notification brings the
    // provider's own result, here 4, along with a 4-byte reply.
    Outcome send = Answered(Command::Send, 0, "");
    send.haveNotification = true;
    send.notifyCode = 4;
    send.sendId = 42;
    send.notifyResult = std::string("\x0e\0\0\0", 4);
    text = FormatText(send);
    EXPECT_TRUE(Has(text, "  result       : 0 OK (accepted)\n  notification : 4 OK (provider result)\n"
                          "  send id      : 42\n  reply        : 4 bytes\n    0000  0e 00 00 00 "))
        << text;
    // A device id that is not text is shown only as bytes.
    text = FormatText(Answered(Command::DeviceId, 3, std::string("a\x01z", 3)));
    // The 01 byte makes AsText refuse the data, so the dump takes the place of the text line.
    EXPECT_TRUE(Has(text, "  device id    : 3 bytes\n    0000  61 01 7a ")) << text;
    EXPECT_TRUE(Has(text, "|a.z|")) << text;
}

TEST(KqclientOutput, JsonCarriesBytesAsHexAndTextAsUtf8) {
    std::string id = "MFG:Caf\xe9;";
    // The converter is passed in, so the expected UTF-8 does not depend on the code page of the
    // machine. The hex field keeps the original byte e9, while deviceId holds the converted c3 a9.
    std::string json = FormatJson(Answered(Command::DeviceId, static_cast<uint32_t>(id.size()), id), Latin1ToUtf8);
    EXPECT_TRUE(Has(json, "\"bytes\":9,\"hex\":\"4d46473a436166e93b\"")) << json;
    EXPECT_TRUE(Has(json, "\"deviceId\":\"MFG:Caf\xc3\xa9;\"")) << json;
    EXPECT_FALSE(Has(json, "\\u00")) << json;
    EXPECT_TRUE(Has(json, "\"result\":{\"code\":9,\"hex\":\"0x00000009\",\"name\":\"OK\",\"ok\":true}")) << json;
    EXPECT_TRUE(Has(json, "\"commandType\":\"0x10030001\",\"commandName\":\"EKQCMD_DEVICEID\"")) << json;
    EXPECT_EQ(json.back(), '\n');

    Outcome o = Answered(Command::Status, 0, "");
    // The literal is split because c is a hex digit and would otherwise be read as part of the
    // \xfc escape.
    o.printer = "Dr\xfc" "cker";
    // The response data with code 0 stays in place, so this also shows that the state decides the
    // outcome and the exit code, not the return code.
    o.state = State::Timeout;
    json = FormatJson(o, Latin1ToUtf8);
    EXPECT_TRUE(Has(json, "\"printer\":\"Dr\xc3\xbc" "cker\"")) << json;
    EXPECT_TRUE(Has(json, "\"outcome\":\"timeout\"")) << json;
    EXPECT_TRUE(Has(json, "\"exitCode\":2}")) << json;

    EXPECT_EQ(FormatUsageJson("bad \xe9", "kqclient --help", Latin1ToUtf8),
              "{\"outcome\":\"usage\",\"error\":\"bad \xc3\xa9\",\"hint\":\"kqclient --help\",\"exitCode\":4}\n");
}

}  // namespace

namespace {

// The converter kqclient uses for JSON, on whatever ANSI code page this is.
TEST(KqclientSystemText, AnsiTextBecomesUtf8) {
    char ansi[8];
    BOOL lossy = FALSE;
    // The source length of 1 leaves out the terminator, so n counts only the bytes of the
    // character and the string below must be built with that length.
    int n = WideCharToMultiByte(CP_ACP, 0, L"\u00e9", 1, ansi, sizeof ansi, nullptr, &lossy);
    ASSERT_GT(n, 0);
    // A substituted character would make the comparison below meaningless.
    if (lossy) GTEST_SKIP() << "this code page has no e acute";
    EXPECT_EQ(AnsiToUtf8("caf" + std::string(ansi, static_cast<size_t>(n))), "caf\xc3\xa9");
    EXPECT_EQ(AnsiToUtf8(""), "");
    // Only the first 9 characters are compared, because the system's message after them depends on
    // the language.
    EXPECT_EQ(Win32ErrorText(ERROR_FILE_NOT_FOUND).substr(0, 9), "error 2: ");
}

}  // namespace
