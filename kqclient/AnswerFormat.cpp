/*
 * Turns one Outcome into an exit code, a one-line error, a text report or a single line of JSON.
 * The text and JSON formatters both take a response's result apart by its command: through AsText
 * for names, device ids and status, through ChannelCount and Channel for channel lists. Where
 * AsText refuses the bytes, they still appear in hex. ExitCode and ErrorLine look at the state
 * first, and at the return and notify codes only for an answered request. FormatJson stores
 * ExitCode's value in its output, so the two agree.
 */
#include "AnswerFormat.h"

#include "ByteText.h"
#include "CommResult.h"
#include "eKQModule.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace kqclient {

namespace {

using Json = nlohmann::ordered_json;

std::string Hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(v));
    return b;
}

std::string Dec(int64_t v) { return std::to_string(v); }

// What a successful code means for each answer.
const char* SuccessMeaning(Command command, bool notification) {
    if (notification) return "provider result";
    switch (command) {
    case Command::Resolve: return "name resolved";
    case Command::Channels: return "channel count";
    case Command::Send: return "accepted";
    default: return "provider result";
    }
}

// A success is printed as signed decimal with its meaning, so a successful 3 for Channels reads "3
// OK (channel count)". A failure is printed in hex with its name, or with FAILED when ResultName
// knows none.
std::string CodeText(uint32_t code, Command command, bool notification) {
    if (ekq::Succeeded(code))
        return Dec(static_cast<int32_t>(code)) + " OK (" + SuccessMeaning(command, notification) + ")";
    const char* name = ekq::ResultName(code);
    return Hex32(code) + " " + (name ? name : "FAILED");
}

const char* StateWord(State s) {
    switch (s) {
    case State::Answered: return "answered";
    case State::Timeout: return "timeout";
    case State::Undelivered: return "undelivered";
    case State::LocalError: return "error";
    }
    // Reached only for a value outside the enumerators; with no default above, a compiler can warn
    // when a new State is not handled.
    return "";
}

// The division drops an incomplete last entry, so every index below the count has all its bytes.
size_t ChannelCount(const std::string& bytes) { return bytes.size() / sizeof(ekq::ChannelEntry); }

// Nothing is checked here: the caller keeps i below ChannelCount.
ekq::ChannelEntry Channel(const std::string& bytes, size_t i) {
    return ekq::ChannelAt(reinterpret_cast<const unsigned char*>(bytes.data()), i);
}

// Labels are padded to 13 characters so the colons line up. Only the label goes through the fixed
// buffer, which would cut it after 27 characters; the value may have any length.
std::string Line(const char* label, const std::string& value) {
    char head[32];
    std::snprintf(head, sizeof head, "  %-13s: ", label);
    return head + value + "\n";
}

std::string Bytes(size_t n) { return Dec(static_cast<int64_t>(n)) + (n == 1 ? " byte" : " bytes"); }

// "label : N bytes" and the bytes, row by row.
std::string DataBlock(const char* label, const std::string& bytes) {
    std::string out = Line(label, Bytes(bytes.size()));
    for (const std::string& row : HexDump(bytes)) out += "    " + row + "\n";
    return out;
}

// A text answer: the text when it is one, its size, and the bytes otherwise.
std::string TextBlock(const char* label, const std::string& bytes) {
    std::string text;
    if (!AsText(bytes, &text)) return DataBlock(label, bytes);
    return Line(label, text) + Line("data", Bytes(bytes.size()));
}

std::string ChannelsBlock(const std::string& bytes) {
    std::string out = Line("channels", Dec(static_cast<int64_t>(ChannelCount(bytes))) + " (" + Bytes(bytes.size()) + ")");
    if (ChannelCount(bytes)) out += "      #  channel     mode        extra\n";
    char row[96];
    for (size_t i = 0; i < ChannelCount(bytes); ++i) {
        ekq::ChannelEntry e = Channel(bytes, i);
        std::snprintf(row, sizeof row, "    %3u  0x%08X  0x%08X  0x%08X\n", static_cast<unsigned>(i),
                      static_cast<unsigned>(e.channel), static_cast<unsigned>(e.mode), static_cast<unsigned>(e.extra));
        out += row;
    }
    // Bytes left after the last whole entry are reported by size. With 12-byte entries, 28 bytes
    // would give two rows and "4 bytes after the last entry".
    if (bytes.size() % sizeof(ekq::ChannelEntry))
        out += Line("trailing", Bytes(bytes.size() % sizeof(ekq::ChannelEntry)) + " after the last entry");
    return out;
}

// The decoded result of a successful response.
std::string ResultText(const Outcome& o) {
    switch (o.command) {
    case Command::Resolve: return TextBlock("name", o.result);
    case Command::DeviceId: return TextBlock("device id", o.result);
    case Command::Channels: return ChannelsBlock(o.result);
    // A provider's text status reads better as it is; other bytes stay hex.
    case Command::Status: return TextBlock("status", o.result);
    case Command::Send:
    case Command::None: break;
    }
    // Commands without a decoder show their raw bytes, and an empty result adds no line. The
    // decoded commands above print a size even for an empty result.
    return o.result.empty() ? std::string() : DataBlock("data", o.result);
}

Json CodeJson(uint32_t code) {
    const char* name = ekq::ResultName(code);
    Json j;
    // The same 32 bits are given twice: 0x80004005 is -2147467259 here and keeps its usual form in
    // "hex".
    j["code"] = static_cast<int32_t>(code);
    j["hex"] = Hex32(code);
    if (name)
        j["name"] = name;
    else if (ekq::Succeeded(code))
        j["name"] = "OK";
    else
        j["name"] = nullptr;
    j["ok"] = ekq::Succeeded(code);
    return j;
}

void AddBytes(Json& j, const std::string& bytes) {
    j["bytes"] = bytes.size();
    j["hex"] = HexString(bytes);
}

// Size and hex always go in. The decoded text key is added only when AsText accepts the bytes, so
// a missing key tells the reader to use the hex.
void AddResult(Json& j, const Outcome& o, ToUtf8 toUtf8) {
    AddBytes(j, o.result);
    std::string text;
    switch (o.command) {
    case Command::Resolve:
        if (AsText(o.result, &text)) j["name"] = toUtf8(text);
        break;
    case Command::DeviceId:
        if (AsText(o.result, &text)) j["deviceId"] = toUtf8(text);
        break;
    case Command::Status:
        if (AsText(o.result, &text)) j["text"] = toUtf8(text);
        break;
    case Command::Channels: {
        // An explicit array makes an answer with no entries come out as [] and not null.
        Json list = Json::array();
        for (size_t i = 0; i < ChannelCount(o.result); ++i) {
            ekq::ChannelEntry e = Channel(o.result, i);
            list.push_back(Json{{"channel", e.channel}, {"mode", e.mode}, {"extra", e.extra}});
        }
        j["channels"] = list;
        break;
    }
    default: break;
    }
}

// Strings reach JSON only through toUtf8; the replacement handler is the last
// guard against a converter that lets a stray byte through.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

}  // namespace

int ExitCode(const Outcome& o) {
    switch (o.state) {
    case State::Timeout: return EXIT_TIMEOUT;
    case State::Undelivered: return EXIT_UNREACHABLE;
    case State::LocalError: return EXIT_LOCAL;
    case State::Answered: break;
    }
    // A refusal fails whatever its code says, and so does an answered state without a response.
    if (!o.haveResponse || o.refusal || !ekq::Succeeded(o.returnCode)) return EXIT_FAILURE_CODE;
    // An accepted request can still fail later: a good returnCode with a failing notifyCode ends
    // here.
    if (o.haveNotification && !ekq::Succeeded(o.notifyCode)) return EXIT_FAILURE_CODE;
    return EXIT_OK;
}

// Returns empty text when no failure is found. timeoutMs is used only in the timeout message.
std::string ErrorLine(const Outcome& o, unsigned timeoutMs) {
    switch (o.state) {
    case State::Undelivered:
        if (o.deliveryStatus == DELIVERY_NO_MAILBOX)
            return "device \"" + o.device + "\" is not running (no mailbox; delivery status 1)";
        return "request not delivered to \"" + o.device + "\" (delivery status " + Dec(o.deliveryStatus) + ")";
    case State::Timeout:
        // With the response already in hand, what timed out was the notification.
        return std::string("no ") + (o.haveResponse ? "notification" : "response") + " from \"" + o.device +
               "\" within " + Dec(timeoutMs) + " ms";
    case State::LocalError: return o.error;
    case State::Answered: break;
    }
    if (o.refusal) return "request refused: " + CodeText(o.returnCode, o.command, false);
    if (o.haveResponse && !ekq::Succeeded(o.returnCode)) return "failed: " + CodeText(o.returnCode, o.command, false);
    if (o.haveNotification && !ekq::Succeeded(o.notifyCode))
        return "send failed: " + CodeText(o.notifyCode, o.command, true);
    return std::string();
}

// Prints whatever arrived, whatever the state: a send that was accepted but got no notification in
// time shows its result and then "outcome : timeout". An answered request gets no outcome line.
std::string FormatText(const Outcome& o) {
    std::string out = std::string(CommandWord(o.command)) + " \"" + o.printer + "\"\n";
    if (o.haveResponse) {
        out += Line("result", CodeText(o.returnCode, o.command, false) + (o.refusal ? " (request refused)" : ""));
        if (!o.refusal && ekq::Succeeded(o.returnCode)) out += ResultText(o);
    }
    if (o.haveNotification) {
        out += Line("notification", CodeText(o.notifyCode, o.command, true));
        out += Line("send id", Dec(o.sendId));
        if (!o.notifyResult.empty()) out += DataBlock("reply", o.notifyResult);
    }
    if (o.state != State::Answered) out += Line("outcome", StateWord(o.state));
    return out;
}

// The ordered JSON type keeps keys as inserted, so the order of these assignments is the order in
// the output. Optional keys are left out, not set to null.
std::string FormatJson(const Outcome& o, ToUtf8 toUtf8) {
    Json j;
    j["command"] = CommandWord(o.command);
    j["printer"] = toUtf8(o.printer);
    j["device"] = toUtf8(o.device);
    j["outcome"] = StateWord(o.state);
    if (o.state == State::Undelivered) j["deliveryStatus"] = o.deliveryStatus;
    if (o.state == State::LocalError) j["error"] = toUtf8(o.error);
    if (o.haveResponse) {
        Json r;
        r["refusal"] = o.refusal;
        if (!o.refusal) {
            r["commandType"] = Hex32(o.commandType);
            const char* name = ekq::CommandName(o.commandType);
            // A null char pointer must not reach the Json string constructor, so an unknown
            // command type becomes JSON null explicitly.
            r["commandName"] = name ? Json(name) : Json(nullptr);
        }
        r["result"] = CodeJson(o.returnCode);
        if (!o.refusal && ekq::Succeeded(o.returnCode)) AddResult(r, o, toUtf8);
        j["response"] = r;
    }
    if (o.haveNotification) {
        Json n;
        n["result"] = CodeJson(o.notifyCode);
        n["sendId"] = o.sendId;
        AddBytes(n, o.notifyResult);
        j["notification"] = n;
    }
    j["exitCode"] = ExitCode(o);
    return Dump(j);
}

// Uses the same "outcome", "error" and "exitCode" keys as FormatJson, so a caller can read both
// alike.
std::string FormatUsageJson(const std::string& error, const std::string& hint, ToUtf8 toUtf8) {
    Json j;
    j["outcome"] = "usage";
    j["error"] = toUtf8(error);
    j["hint"] = hint;
    j["exitCode"] = static_cast<int>(EXIT_USAGE);
    return Dump(j);
}

}  // namespace kqclient
