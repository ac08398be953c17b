/*
 * Turns what was gathered for each spooler printer into text for people, a JSON array or an exit
 * code. Both formatters first ask whether the resolve run succeeded and show the device id and
 * status runs only then. Device id text passes through DeviceIdText, which brings it to UTF-8, and
 * then ParseDeviceId, which picks out make and model. The reports are only read, and no state is
 * kept between calls.
 */
#include "PrinterReport.h"

#include "AnswerJson.h"
#include "ByteText.h"
#include "StatusView.h"
#include "eKQModule.h"

#include <cctype>

namespace kqclient {

namespace {

std::string Trim(const std::string& s) {
    // The casts matter: isspace is undefined for a negative char, which a byte above 0x7F can be.
    // Text of blanks alone ends with b == e and gives an empty string.
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool Answered(const Outcome& o) { return o.state == State::Answered && o.haveResponse; }
// An answer can still be a refusal or carry a failure code, so this is stricter than Answered; a
// result is read as text or data only after it passes.
bool Ok(const Outcome& o) { return Answered(o) && !o.refusal && ekq::Succeeded(o.returnCode); }

// Why a run has no answer to show: its state, or the failure code.
std::string Failure(const Outcome& o) {
    if (o.state != State::Answered) return StateWord(o.state);
    if (!o.haveResponse) return "no answer";
    return CodeText(o.returnCode, o.command, false);
}

// Empty both when the run failed and when its result is not text; FormatPrintersText tells the two
// apart with Ok.
std::string DeviceIdText(const PrinterReport& r, ToUtf8 toUtf8) {
    std::string text;
    if (!Ok(r.deviceId) || !AsText(r.deviceId.result, &text)) return std::string();
    return ReplyToUtf8(text, toUtf8);
}

}  // namespace

bool PrinterReport::Resolved() const { return Ok(resolve); }

// "mfg:Foo; MDL:Bar 9;CLS:PRINTER" gives make "Foo" and model "Bar 9"; CLS is passed over.
MakeModel ParseDeviceId(const std::string& id) {
    MakeModel m;
    size_t begin = 0;
    while (begin < id.size()) {
        size_t end = id.find(';', begin);
        // The last item needs no semicolon; begin then becomes size + 1, which ends the loop.
        if (end == std::string::npos) end = id.size();
        const std::string item = id.substr(begin, end - begin);
        begin = end + 1;
        const size_t colon = item.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = Upper(Trim(item.substr(0, colon)));
        const std::string value = Trim(item.substr(colon + 1));
        // The first non-empty value wins, so a later MANUFACTURER counts only if MFG was absent or
        // empty.
        if ((key == "MFG" || key == "MANUFACTURER") && m.make.empty()) m.make = value;
        if ((key == "MDL" || key == "MODEL") && m.model.empty()) m.model = value;
    }
    return m;
}

std::string FormatPrintersText(const std::vector<PrinterReport>& reports, const std::string& device, ToUtf8 toUtf8) {
    std::string out;
    size_t resolved = 0;
    for (const PrinterReport& r : reports) {
        out += "printer \"" + toUtf8(r.printer.name) + "\" on " + toUtf8(r.printer.port);
        if (!r.printer.driver.empty()) out += " (driver " + toUtf8(r.printer.driver) + ")";
        out += "\n";
        if (!r.Resolved()) {
            out += Labelled("device", "not resolved: " + Failure(r.resolve)) + "\n";
            continue;
        }
        ++resolved;
        out += Labelled("device", "resolved") + "\n";
        const std::string id = DeviceIdText(r, toUtf8);
        if (!id.empty()) {
            MakeModel mm = ParseDeviceId(id);
            if (!mm.make.empty()) out += Labelled("make", mm.make) + "\n";
            if (!mm.model.empty()) out += Labelled("model", mm.model) + "\n";
            // An id with neither field is shown whole, so the answer is not lost.
            if (mm.make.empty() && mm.model.empty()) out += Labelled("device id", id) + "\n";
        } else if (!Ok(r.deviceId)) {
            out += Labelled("device id", Failure(r.deviceId)) + "\n";
        }
        if (Ok(r.status))
            out += ResultText(r.status, toUtf8);
        else
            out += Labelled("status", Failure(r.status)) + "\n";
    }
    out += std::to_string(reports.size()) + (reports.size() == 1 ? " printer, " : " printers, ") +
           std::to_string(resolved) + " resolved by \"" + toUtf8(device) + "\"\n";
    return out;
}

std::string FormatPrintersJson(const std::vector<PrinterReport>& reports, ToUtf8 toUtf8) {
    Json list = Json::array();
    for (const PrinterReport& r : reports) {
        Json j;
        j["name"] = toUtf8(r.printer.name);
        j["port"] = toUtf8(r.printer.port);
        j["driver"] = toUtf8(r.printer.driver);
        j["outcome"] = StateWord(r.resolve.state);
        j["resolved"] = r.Resolved();
        // Written for a refusal too, so a reader who finds "resolved" false still gets the code.
        if (Answered(r.resolve)) j["resolve"] = CodeJson(r.resolve.returnCode);
        if (r.Resolved()) {
            Json id;
            if (Answered(r.deviceId)) id["result"] = CodeJson(r.deviceId.returnCode);
            if (Ok(r.deviceId)) AddResult(id, r.deviceId, toUtf8);
            const MakeModel mm = ParseDeviceId(DeviceIdText(r, toUtf8));
            id["mfg"] = mm.make;
            id["mdl"] = mm.model;
            j["deviceId"] = id;
            Json status;
            if (Answered(r.status)) status["result"] = CodeJson(r.status.returnCode);
            if (Ok(r.status)) AddResult(status, r.status, toUtf8);
            j["status"] = status;
        }
        list.push_back(j);
    }
    return Dump(list);
}

// Goes printer by printer, and within one by resolve, device id, status; the first run not in
// state Answered decides. A failure code inside an answer does not by itself change the result.
int PrintersExitCode(const std::vector<PrinterReport>& reports) {
    for (const PrinterReport& r : reports)
        for (const Outcome* o : {&r.resolve, &r.deviceId, &r.status})
            if (o->state != State::Answered) return ExitCode(*o);
    return EXIT_OK;
}

}  // namespace kqclient
