#include "AnswerFormat.h"

#include "eKQModule.h"

#include <cstdio>

namespace kqclient {

namespace {

std::string Hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(v));
    return b;
}

std::string Dec(int64_t v) { return std::to_string(v); }

std::string CodeText(uint32_t code) {
    const char* name = ekq::ResultName(code);
    if (name) return Hex32(code) + " " + name;
    int32_t s = static_cast<int32_t>(code);
    if (s >= 0) return Dec(s) + " OK";
    return Hex32(code) + " FAILED";
}

std::string HexBytes(const std::string& bytes) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", static_cast<unsigned char>(bytes[i]));
        out += b;
    }
    return out;
}

// Text up to its first terminator, with bytes that are not printable shown as \xNN.
std::string Printable(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u == 0) break;
        if (u >= 0x20 && u < 0x7F) {
            out += c;
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", u);
            out += b;
        }
    }
    return out;
}

// Status bytes that read as text (no control bytes): a provider's text status.
bool LooksLikeText(const std::string& bytes) {
    if (bytes.empty()) return false;
    for (char c : bytes) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", u);
            out += b;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string JsonCode(uint32_t code) {
    const char* name = ekq::ResultName(code);
    return "{\"code\":" + Dec(static_cast<int32_t>(code)) + ",\"hex\":\"" + Hex32(code) + "\",\"name\":" +
           (name ? JsonString(name) : std::string(static_cast<int32_t>(code) >= 0 ? "\"OK\"" : "null")) +
           ",\"ok\":" + (ekq::Succeeded(code) ? "true" : "false") + "}";
}

const char* StateWord(State s) {
    switch (s) {
    case State::Answered: return "answered";
    case State::Timeout: return "timeout";
    case State::Undelivered: return "undelivered";
    case State::LocalError: return "error";
    }
    return "";
}

size_t ChannelCount(const Outcome& o) { return o.result.size() / sizeof(ekq::ChannelEntry); }

ekq::ChannelEntry Channel(const Outcome& o, size_t i) {
    return ekq::ChannelAt(reinterpret_cast<const unsigned char*>(o.result.data()), i);
}

// The decoded result of a successful response, one "  key : value" line each.
std::string ResultText(const Outcome& o) {
    std::string out;
    switch (o.command) {
    case Command::Resolve:
        out += "  name         : " + Printable(o.result) + "\n";
        break;
    case Command::DeviceId:
        out += "  device id    : " + Printable(o.result) + "\n";
        out += "  bytes        : " + Dec(static_cast<int64_t>(o.result.size())) + "\n";
        break;
    case Command::Channels: {
        char line[96];
        out += "  channels     : " + Dec(static_cast<int64_t>(ChannelCount(o))) + "\n";
        if (ChannelCount(o)) out += "      #  channel     mode        extra\n";
        for (size_t i = 0; i < ChannelCount(o); ++i) {
            ekq::ChannelEntry e = Channel(o, i);
            std::snprintf(line, sizeof line, "    %3u  0x%08X  0x%08X  0x%08X\n", static_cast<unsigned>(i),
                          static_cast<unsigned>(e.channel), static_cast<unsigned>(e.mode),
                          static_cast<unsigned>(e.extra));
            out += line;
        }
        break;
    }
    case Command::Status:
        // A provider's text status reads better as it is; bytes stay hex.
        out += "  status       : " +
               (o.result.empty() ? std::string("(none)") : LooksLikeText(o.result) ? o.result : HexBytes(o.result)) +
               "\n";
        break;
    case Command::Send:
    case Command::None:
        if (!o.result.empty()) out += "  result       : " + HexBytes(o.result) + "\n";
        break;
    }
    return out;
}

std::string ResultJson(const Outcome& o) {
    std::string out = ",\"bytes\":" + Dec(static_cast<int64_t>(o.result.size())) + ",\"hex\":" +
                      JsonString(HexBytes(o.result));
    switch (o.command) {
    case Command::Resolve: out += ",\"name\":" + JsonString(Printable(o.result)); break;
    case Command::DeviceId: out += ",\"deviceId\":" + JsonString(Printable(o.result)); break;
    case Command::Status:
        if (LooksLikeText(o.result)) out += ",\"text\":" + JsonString(o.result);
        break;
    case Command::Channels: {
        out += ",\"channels\":[";
        for (size_t i = 0; i < ChannelCount(o); ++i) {
            ekq::ChannelEntry e = Channel(o, i);
            out += (i ? ",{" : "{");
            out += "\"channel\":" + Dec(e.channel) + ",\"mode\":" + Dec(e.mode) + ",\"extra\":" + Dec(e.extra) + "}";
        }
        out += "]";
        break;
    }
    default: break;
    }
    return out;
}

}  // namespace

int ExitCode(const Outcome& o) {
    switch (o.state) {
    case State::Timeout: return EXIT_TIMEOUT;
    case State::Undelivered: return EXIT_UNREACHABLE;
    case State::LocalError: return EXIT_LOCAL;
    case State::Answered: break;
    }
    if (!o.haveResponse || o.refusal || !ekq::Succeeded(o.returnCode)) return EXIT_FAILURE_CODE;
    if (o.haveNotification && !ekq::Succeeded(o.notifyCode)) return EXIT_FAILURE_CODE;
    return EXIT_OK;
}

std::string ErrorLine(const Outcome& o, const std::string& device, unsigned timeoutMs) {
    switch (o.state) {
    case State::Undelivered:
        if (o.deliveryStatus == 1)
            return "device \"" + device + "\" is not running (no mailbox; delivery status 1)";
        return "request not delivered to \"" + device + "\" (delivery status " + Dec(o.deliveryStatus) + ")";
    case State::Timeout:
        return std::string("no ") + (o.haveResponse ? "notification" : "response") + " from \"" + device +
               "\" within " + Dec(timeoutMs) + " ms";
    case State::LocalError: return o.error;
    case State::Answered: break;
    }
    if (o.refusal) return "request refused: " + CodeText(o.returnCode);
    if (o.haveResponse && !ekq::Succeeded(o.returnCode)) return "failed: " + CodeText(o.returnCode);
    if (o.haveNotification && !ekq::Succeeded(o.notifyCode)) return "send failed: " + CodeText(o.notifyCode);
    return std::string();
}

std::string FormatText(const Outcome& o) {
    std::string out = std::string(CommandWord(o.command)) + " \"" + o.printer + "\"\n";
    if (o.haveResponse) {
        out += "  response     : " + CodeText(o.returnCode) + (o.refusal ? " (refused)" : "") + "\n";
        if (!o.refusal && ekq::Succeeded(o.returnCode)) out += ResultText(o);
    }
    if (o.haveNotification) {
        out += "  notification : " + CodeText(o.notifyCode) + "\n";
        out += "  send id      : " + Dec(o.sendId) + "\n";
        if (!o.notifyResult.empty()) out += "  reply        : " + HexBytes(o.notifyResult) + "\n";
    }
    if (o.state != State::Answered) out += std::string("  outcome      : ") + StateWord(o.state) + "\n";
    return out;
}

std::string FormatJson(const Outcome& o) {
    std::string out = "{\"command\":" + JsonString(CommandWord(o.command)) + ",\"printer\":" +
                      JsonString(o.printer) + ",\"outcome\":" + JsonString(StateWord(o.state));
    if (o.state == State::Undelivered) out += ",\"deliveryStatus\":" + Dec(o.deliveryStatus);
    if (o.state == State::LocalError) out += ",\"error\":" + JsonString(o.error);
    if (o.haveResponse) {
        out += ",\"response\":{\"refusal\":" + std::string(o.refusal ? "true" : "false");
        if (!o.refusal) out += ",\"commandType\":" + JsonString(Hex32(o.commandType));
        out += ",\"result\":" + JsonCode(o.returnCode);
        if (!o.refusal && ekq::Succeeded(o.returnCode)) out += ResultJson(o);
        out += "}";
    }
    if (o.haveNotification) {
        out += ",\"notification\":{\"result\":" + JsonCode(o.notifyCode) + ",\"sendId\":" + Dec(o.sendId) +
               ",\"bytes\":" + Dec(static_cast<int64_t>(o.notifyResult.size())) +
               ",\"hex\":" + JsonString(HexBytes(o.notifyResult)) + "}";
    }
    out += ",\"exitCode\":" + Dec(ExitCode(o)) + "}\n";
    return out;
}

}  // namespace kqclient
