/*
 * Turns a finished Outcome into labelled text, a JSON object, an error line or an exit code.
 * FormatText and FormatJson take the same path: the response comes before the notification, and
 * the result bytes are decoded when the request was not refused and the return code succeeded.
 * Bytes that do not decode are still shown, as a hex dump in text and under the hex key in JSON.
 * JobOf decides for both formatters, ErrorLine and ExitCode whether a notification holds an IPP
 * job, so they agree on what counts as refused. Nothing is kept between calls.
 */
#include "AnswerFormat.h"

#include "AnswerJson.h"
#include "ByteText.h"
#include "CommResult.h"
#include "StatusView.h"
#include "eKQModule.h"

#include <cstdio>

namespace kqclient {

namespace {

std::string Hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(v));
    return b;
}

// Four digits is a minimum width, not a cut: 0x400 gives 0x0400, while 0x12345 keeps its five
// digits.
std::string Hex16(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%04X", static_cast<unsigned>(v));
    return b;
}

std::string Dec(int64_t v) { return std::to_string(v); }

// What a successful code means for each answer.
const char* SuccessMeaning(Command command, bool notification) {
    // Tested before the command, because a send's notification would otherwise read "accepted",
    // the wording for its response.
    if (notification) return "provider result";
    switch (command) {
    case Command::Resolve: return "name resolved";
    case Command::Channels: return "channel count";
    case Command::Send: return "accepted";
    default: return "provider result";
    }
}

// Integer division leaves a partial last entry out of the count, and empty bytes give 0.
// ChannelsBlock reports the remainder on a line of its own.
size_t ChannelCount(const std::string& bytes) { return bytes.size() / sizeof(ekq::ChannelEntry); }

// Does no range check of its own: i must be below ChannelCount(bytes), as both loops that call it
// ensure.
ekq::ChannelEntry Channel(const std::string& bytes, size_t i) {
    return ekq::ChannelAt(reinterpret_cast<const unsigned char*>(bytes.data()), i);
}

std::string Line(const char* label, const std::string& value) { return Labelled(label, value) + "\n"; }

std::string Bytes(size_t n) { return Dec(static_cast<int64_t>(n)) + (n == 1 ? " byte" : " bytes"); }

// "label : N bytes" and the bytes, row by row, hex beside their printable form.
std::string DataBlock(const char* label, const std::string& bytes) {
    std::string out = Line(label, Bytes(bytes.size()));
    for (const std::string& row : HexDump(bytes)) out += "    " + row + "\n";
    return out;
}

// A text answer: the text when it is one, its size, and the bytes otherwise.
std::string TextBlock(const char* label, const std::string& bytes, const std::string& utf8) {
    // The local text serves as the test alone; what is shown is utf8, which the caller must have
    // converted from the same bytes. The size counts the raw bytes, so LP1 with one NUL behind it
    // reads as 4 bytes.
    std::string text;
    if (!AsText(bytes, &text)) return DataBlock(label, bytes);
    return Line(label, utf8) + Line("data", Bytes(bytes.size()));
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
    if (bytes.size() % sizeof(ekq::ChannelEntry))
        out += Line("trailing", Bytes(bytes.size() % sizeof(ekq::ChannelEntry)) + " after the last entry");
    return out;
}

// The provider's status text, UTF-8, when the bytes are one.
bool StatusText(const std::string& bytes, ToUtf8 toUtf8, std::string* utf8) {
    std::string text;
    if (!AsText(bytes, &text)) return false;
    *utf8 = ReplyToUtf8(text, toUtf8);
    return true;
}

// IPP's fields, or the text, or the bytes.
std::string StatusBlock(const std::string& bytes, ToUtf8 toUtf8) {
    // text stays empty when StatusText fails, but TextBlock repeats the same test on the bytes and
    // then dumps them, so the empty string is not shown. Text that is no IPP status goes out
    // converted, as one line.
    std::string text;
    IppStatus ipp;
    if (StatusText(bytes, toUtf8, &text) && ParseIppStatus(text, &ipp)) {
        std::string out = Line("status", "IPP printer status, " + Bytes(bytes.size()));
        for (const std::string& line : IppStatusLines(ipp)) out += line + "\n";
        return out;
    }
    return TextBlock("status", bytes, text);
}

std::string JobBlock(const JobView& job) {
    std::string state = Dec(job.jobState);
    if (!JobStateName(job.jobState).empty()) state += " " + JobStateName(job.jobState);
    std::string ipp = Hex16(job.ippStatus);
    if (!IppStatusName(job.ippStatus).empty()) ipp += " " + IppStatusName(job.ippStatus);
    std::string out = Line("job id", Dec(job.jobId)) + Line("job state", state) + Line("IPP status", ipp) +
                      Line("bytes sent", Dec(job.bytesSent));
    if (job.version >= 1) {
        if (!job.reasons.empty()) out += Line("job reasons", job.reasons);
        // 0xFFFFFFFF marks an absent count, so the line is dropped; JobJson writes null for it.
        if (job.impressions != 0xFFFFFFFFu) out += Line("impressions", Dec(job.impressions));
        if (!FollowedName(job.followed).empty()) out += Line("followed", FollowedName(job.followed));
        if (!job.message.empty()) out += Line("message", job.message);
    }
    if (!job.tail.empty()) out += DataBlock("more", job.tail);
    return out;
}

// A send's reply: an IPP job when it has the job reply's size, else bytes.
bool JobOf(const Outcome& o, JobView* job) {
    // The order matters: DecodeJob runs only for a send whose notification code succeeded, so a
    // failure's bytes are not read as a job. On false the callers do not use *job.
    return o.command == Command::Send && ekq::Succeeded(o.notifyCode) && DecodeJob(o.notifyResult, job);
}

Json StatusJson(const std::string& bytes, ToUtf8 toUtf8) {
    std::string text;
    IppStatus s;
    Json j = Json::object();
    // The empty object tells AddResult that there is no IPP status, and it then leaves out the ipp
    // key. A parsed status is not empty, since reasons, supplies and other are set even when they
    // hold nothing.
    if (!StatusText(bytes, toUtf8, &text) || !ParseIppStatus(text, &s)) return j;
    if (!s.state.empty()) j["state"] = s.state;
    Json reasons = Json::array();
    for (const std::string& r : s.reasons) reasons.push_back(Json{{"reason", r}, {"severity", ReasonSeverity(r)}});
    j["reasons"] = reasons;
    if (!s.message.empty()) j["message"] = s.message;
    if (s.haveAccepting) j["accepting"] = s.accepting;
    if (!s.jobs.empty()) j["jobs"] = s.jobs;
    Json supplies = Json::array();
    for (const Supply& m : s.supplies) {
        Json one{{"index", m.index}, {"name", m.name}, {"type", m.type}, {"color", m.color}};
        one["level"] = m.haveLevel ? Json(m.level) : Json(nullptr);
        for (const auto& kv : m.other) one[kv.first] = kv.second;
        supplies.push_back(one);
    }
    j["supplies"] = supplies;
    // The remaining pairs get an object of their own, so their names cannot overwrite state, jobs
    // or the like.
    Json other = Json::object();
    for (const auto& kv : s.other) other[kv.first] = kv.second;
    j["other"] = other;
    return j;
}

Json JobJson(const JobView& job) {
    Json j{{"jobId", job.jobId}, {"jobState", job.jobState}, {"jobStateName", JobStateName(job.jobState)},
           {"ippStatus", job.ippStatus}, {"ippStatusHex", Hex16(job.ippStatus)}, {"bytesSent", job.bytesSent},
           {"refused", JobRefused(job)}, {"version", job.version}};
    // A reply below version 1 lacks these keys altogether, whereas a later one may carry them
    // empty.
    if (job.version >= 1) {
        j["reasons"] = job.reasons;
        j["impressions"] = job.impressions == 0xFFFFFFFFu ? Json(nullptr) : Json(job.impressions);
        j["followed"] = FollowedName(job.followed);
        j["message"] = job.message;
    }
    j["tail"] = HexString(job.tail);
    return j;
}

void AddBytes(Json& j, const std::string& bytes) {
    j["bytes"] = bytes.size();
    j["hex"] = HexString(bytes);
}

}  // namespace

std::string CodeText(uint32_t code, Command command, bool notification) {
    // Success prints as a signed decimal with its meaning, so a successful 0 in a send's response
    // gives "0 OK (accepted)". A failure prints as hex with its name, or FAILED when ResultName
    // has none.
    if (ekq::Succeeded(code))
        return Dec(static_cast<int32_t>(code)) + " OK (" + SuccessMeaning(command, notification) + ")";
    const char* name = ekq::ResultName(code);
    return Hex32(code) + " " + (name ? name : "FAILED");
}

// These words appear in the text's outcome line and under the JSON's outcome key, so changing one
// changes both. There is no default, so a compiler that checks enum switches can point out a State
// added later.
const char* StateWord(State s) {
    switch (s) {
    case State::Answered: return "answered";
    case State::Timeout: return "timeout";
    case State::Undelivered: return "undelivered";
    case State::LocalError: return "error";
    case State::Interrupted: return "interrupted";
    }
    return "";
}

std::string ResultText(const Outcome& o, ToUtf8 toUtf8) {
    std::string text;
    // The return value can be ignored: on false text stays empty, and TextBlock makes the same
    // test and dumps the bytes instead.
    AsText(o.result, &text);
    switch (o.command) {
    // The name comes back as the device matched it: ANSI, as the spooler's.
    case Command::Resolve: return TextBlock("name", o.result, toUtf8(text));
    case Command::DeviceId: return TextBlock("device id", o.result, ReplyToUtf8(text, toUtf8));
    case Command::Channels: return ChannelsBlock(o.result);
    case Command::Status: return StatusBlock(o.result, toUtf8);
    // A send's response bytes have no decoder, so they leave the switch and are dumped; empty ones
    // add no line.
    case Command::Send:
    case Command::Printers:
    case Command::None: break;
    }
    return o.result.empty() ? std::string() : DataBlock("data", o.result);
}

Json CodeJson(uint32_t code) {
    const char* name = ekq::ResultName(code);
    Json j;
    j["code"] = code;
    j["hex"] = Hex32(code);
    // The name lookup comes first, so a success code with a name of its own keeps it, and OK is
    // the fallback. A failure without a name gives null.
    if (name)
        j["name"] = name;
    else if (ekq::Succeeded(code))
        j["name"] = "OK";
    else
        j["name"] = nullptr;
    j["ok"] = ekq::Succeeded(code);
    return j;
}

void AddResult(Json& j, const Outcome& o, ToUtf8 toUtf8) {
    // The raw bytes go in whether or not they decode, so a reader sees what the decoded keys below
    // leave out, such as trailing channel bytes.
    AddBytes(j, o.result);
    std::string text;
    switch (o.command) {
    case Command::Resolve:
        if (AsText(o.result, &text)) j["name"] = toUtf8(text);
        break;
    case Command::DeviceId:
        if (AsText(o.result, &text)) j["deviceId"] = ReplyToUtf8(text, toUtf8);
        break;
    case Command::Status: {
        if (AsText(o.result, &text)) j["text"] = ReplyToUtf8(text, toUtf8);
        Json fields = StatusJson(o.result, toUtf8);
        if (!fields.empty()) j["ipp"] = fields;
        break;
    }
    case Command::Channels: {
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

// Strings reach JSON only as UTF-8; the replacement handler is the last
// guard against a converter that lets a stray byte through.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

int ExitCode(const Outcome& o) {
    // The state decides first: a send that was accepted but got no notification in time exits with
    // 2, though its return code succeeded.
    switch (o.state) {
    case State::Timeout: return EXIT_TIMEOUT;
    case State::Undelivered: return EXIT_UNREACHABLE;
    case State::LocalError: return EXIT_LOCAL;
    case State::Interrupted: return EXIT_INTERRUPTED;
    case State::Answered: break;
    }
    if (!o.haveResponse || o.refusal || !ekq::Succeeded(o.returnCode)) return EXIT_FAILURE_CODE;
    if (o.haveNotification && !ekq::Succeeded(o.notifyCode)) return EXIT_FAILURE_CODE;
    JobView job;
    // A provider can report success while the printer refused the job, so a good notification code
    // does not settle the result.
    if (JobOf(o, &job) && JobRefused(job)) return EXIT_FAILURE_CODE;
    return EXIT_OK;
}

std::string ErrorLine(const Outcome& o, unsigned timeoutMs) {
    // The checks follow the order of ExitCode; a new failure case belongs in both.
    switch (o.state) {
    case State::Undelivered:
        if (o.deliveryStatus == DELIVERY_NO_MAILBOX)
            return "device \"" + o.device + "\" is not running (no mailbox; delivery status 1)";
        return "request not delivered to \"" + o.device + "\" (delivery status " + Dec(o.deliveryStatus) + ")";
    case State::Timeout:
        // A response already in hand means the missing answer is the notification.
        return std::string("no ") + (o.haveResponse ? "notification" : "response") + " from \"" + o.device +
               "\" within " + Dec(timeoutMs) + " ms";
    case State::LocalError: return o.error;
    case State::Interrupted: return "interrupted";
    case State::Answered: break;
    }
    if (o.refusal) return "request refused: " + CodeText(o.returnCode, o.command, false);
    if (o.haveResponse && !ekq::Succeeded(o.returnCode)) return "failed: " + CodeText(o.returnCode, o.command, false);
    if (o.haveNotification && !ekq::Succeeded(o.notifyCode))
        return "send failed: " + CodeText(o.notifyCode, o.command, true);
    JobView job;
    if (JobOf(o, &job) && JobRefused(job)) {
        std::string why = "IPP status " + Hex16(job.ippStatus);
        if (!IppStatusName(job.ippStatus).empty()) why += " " + IppStatusName(job.ippStatus);
        if (!job.message.empty()) why += ": " + job.message;
        return "the printer refused the job: " + why;
    }
    return std::string();
}

std::string FormatText(const Outcome& o, ToUtf8 toUtf8) {
    std::string out = std::string(CommandWord(o.command)) + " \"" + toUtf8(o.printer) + "\"\n";
    if (o.haveResponse) {
        out += Line("result", CodeText(o.returnCode, o.command, false) + (o.refusal ? " (request refused)" : ""));
        if (!o.refusal && ekq::Succeeded(o.returnCode)) out += ResultText(o, toUtf8);
    }
    if (o.haveNotification) {
        JobView job;
        const bool isJob = JobOf(o, &job);
        // A provider's positive code carries the refusal's IPP status, not a success.
        out += Line("notification", isJob && JobRefused(job) ? Dec(o.notifyCode) + " the printer refused the job"
                                                             : CodeText(o.notifyCode, o.command, true));
        out += Line("send id", Dec(o.sendId));
        if (isJob)
            out += JobBlock(job);
        else if (!o.notifyResult.empty())
            out += DataBlock("reply", o.notifyResult);
    }
    // Comes last, after what did arrive: a send without its notification shows its accepted result
    // and then timeout.
    if (o.state != State::Answered) out += Line("outcome", StateWord(o.state));
    return out;
}

std::string FormatJson(const Outcome& o, ToUtf8 toUtf8) {
    // Json is nlohmann's ordered_json, so the keys print in the order they are assigned here. A
    // fresh value is null and becomes an object at the first key.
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
        JobView job;
        if (JobOf(o, &job)) n["job"] = JobJson(job);
        j["notification"] = n;
    }
    j["exitCode"] = ExitCode(o);
    return Dump(j);
}

std::string FormatUsageJson(const std::string& error, const std::string& hint, ToUtf8 toUtf8) {
    Json j;
    j["outcome"] = "usage";
    // error is converted because it may quote what the user typed in the ANSI code page; hint goes
    // in unchanged and has to be UTF-8 already.
    j["error"] = toUtf8(error);
    j["hint"] = hint;
    j["exitCode"] = static_cast<int>(EXIT_USAGE);
    return Dump(j);
}

}  // namespace kqclient
