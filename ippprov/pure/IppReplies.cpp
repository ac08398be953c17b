/*
 * Builds the IPP requests sent to a printer and turns what comes back into text and result codes.
 * The request functions fill a RequestWriter and return its finished bytes. For answers,
 * StatusText reads a parsed Response through small helpers that pass over absent attributes, and
 * writes key=value; pairs whose values all go through AppendEscaped. ProviderResult,
 * DescribeOutcome and FailureText instead read an ExchangeOutcome in the order an exchange runs:
 * network, HTTP, IPP parsing, request id, IPP status. A later field means something only once the
 * earlier stages went well, so that order must be kept.
 */
#include "IppReplies.h"

#include "AsciiCase.h"
#include "KQPIPP.h"
#include "Utf8.h"

namespace kqipp {

namespace {

std::vector<uint8_t> AttributesRequest(const std::string& printerUri, uint32_t id, const Requester& who,
                                       std::initializer_list<const char*> names) {
    // All names become values of a single requested-attributes attribute: the first call names it,
    // and the later ones add a value without a name.
    RequestWriter w = OperationRequest(kOpGetPrinterAttributes, id, printerUri, who);
    bool first = true;
    for (const char* name : names) {
        if (first)
            w.Add(kTagKeyword, "requested-attributes", name);
        else
            w.AddValue(kTagKeyword, name);
        first = false;
    }
    return w.Finish();
}

// The printer group's attribute of that name, unless it carries only
// out-of-band values (unknown, no-value, ...), which say it has none.
const Attribute* PrinterAttribute(const Response& r, const char* name) {
    const Attribute* a = r.Find(name, kGroupPrinter);
    if (!a) return nullptr;
    // One usable value is enough. A returned attribute therefore has at least one value, which is
    // what lets callers read values[0] without a check.
    for (const Value& v : a->values)
        if (!IsOutOfBand(v)) return a;
    return nullptr;
}

bool FirstInteger(const Response& r, const char* name, int32_t* out) {
    const Attribute* a = PrinterAttribute(r, name);
    return a && IntegerOf(a->values[0], out);
}

bool FirstText(const Response& r, const char* name, std::string* out) {
    const Attribute* a = PrinterAttribute(r, name);
    return a && TextOf(a->values[0], out);
}

// Text of value i of an attribute, or false.
bool TextAt(const Attribute* a, size_t i, std::string* out) {
    // Accepts a null attribute and an index past the end, because the lists that run in parallel
    // may be absent or shorter than the one that sets the count.
    return a && i < a->values.size() && TextOf(a->values[i], out);
}

bool IntegerAt(const Attribute* a, size_t i, int32_t* out) {
    return a && i < a->values.size() && IntegerOf(a->values[i], out);
}

// Texts are given only when they say something.
void AppendText(std::string& out, const std::string& key, const std::string& text) {
    if (!text.empty()) AppendPair(out, key, text);
}

// One field of a printer-supply or printer-alert entry ("index=1;type=toner;level=75;").
bool EntryField(const std::string& entry, const char* key, std::string* out) {
    // The '=' is part of what is compared, and the comparison is made only at the start of a
    // field, so "level" matches neither "levels=1" nor "xlevel=1". In
    // "index=1;type=toner;level=75;" the fields start at 0, 8 and 19, and the last one yields
    // "75".
    const std::string k = std::string(key) + "=";
    size_t at = 0;
    while (at < entry.size()) {
        size_t end = entry.find(';', at);
        if (end == std::string::npos) end = entry.size();
        if (entry.compare(at, k.size(), k) == 0) {
            *out = entry.substr(at + k.size(), end - at - k.size());
            return true;
        }
        at = end + 1;
    }
    return false;
}

bool SmallInt(const std::string& s, int64_t* out) {
    // Ten characters at most keep the value below 10^10, so it fits int64_t, and SupplyLevel can
    // still multiply it by 100 without overflow.
    if (s.empty() || s.size() > 10) return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = s[0] == '-' ? -v : v;
    return true;
}

// RFC 3805 names are camelCase (wasteToner); IPP keywords use dashes.
std::string Keyword(const std::string& camel) {
    std::string out;
    for (char c : camel) {
        if (c >= 'A' && c <= 'Z') {
            // Each capital starts a new word: wasteToner becomes waste-toner. A capital at the
            // very start gets no dash.
            if (!out.empty()) out.push_back('-');
            out.push_back(kq::AsciiLower(c));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A level as KQPIPP.h gives it: over 100 is full, below -3 unknown.
int64_t Level(int64_t level) {
    // -1, -2 and -3 pass through unchanged because they are codes, not amounts. Anything lower
    // becomes -2.
    if (level > 100) return 100;
    return level < -3 ? -2 : level;
}

// A low or high mark: a percentage.
int64_t Percent(int64_t value) { return value < 0 ? 0 : value > 100 ? 100 : value; }

int64_t SupplyLevel(const std::string& entry) {
    std::string text;
    int64_t level = 0, max = 0;
    if (!EntryField(entry, "level", &text) || !SmallInt(text, &level)) return -2;
    // Negative codes must leave before the scaling: -3 with a maxcapacity of 200 would come out as
    // -300 / 200 = -1, a different code.
    if (level < 0) return Level(level);
    // The level is in the supply's own unit, so it is scaled to a percentage: level=150 with
    // maxcapacity=200 gives 75. The max > 0 test also keeps out a division by zero. Without a
    // usable capacity, the level counts only if the unit is percent.
    if (EntryField(entry, "maxcapacity", &text) && SmallInt(text, &max) && max > 0) return Level(level * 100 / max);
    std::string unit;
    if (EntryField(entry, "unit", &unit) && unit == "percent") return Level(level);
    return -2;
}

void AppendMarkers(std::string& out, const Response& r) {
    const Attribute* names = PrinterAttribute(r, "marker-names");
    const Attribute* levels = PrinterAttribute(r, "marker-levels");
    // The marker-* attributes win over printer-supply as soon as names or levels are there, and
    // the two sources are never mixed. Names set the count when present, otherwise levels do.
    if (names || levels) {
        const Attribute* types = PrinterAttribute(r, "marker-types");
        const Attribute* colors = PrinterAttribute(r, "marker-colors");
        const Attribute* lows = PrinterAttribute(r, "marker-low-levels");
        const Attribute* highs = PrinterAttribute(r, "marker-high-levels");
        size_t count = names ? names->values.size() : levels->values.size();
        if (count > kqpipp::kMaxMarkers) count = kqpipp::kMaxMarkers;
        // The count written is the one after the cap, so it agrees with the highest marker number
        // that can follow. Numbers start at 1.
        AppendPair(out, "markers", std::to_string(count));
        for (size_t i = 0; i < count; ++i) {
            const std::string m = "marker" + std::to_string(i + 1) + ".";
            std::string text;
            if (TextAt(names, i, &text)) AppendText(out, m + "name", text);
            if (TextAt(types, i, &text)) AppendText(out, m + "type", text);
            if (TextAt(colors, i, &text)) AppendText(out, m + "color", text);
            int32_t value;
            // A marker without a level gets no level key here, while the printer-supply branch
            // below writes a level for each supply, -2 when it cannot tell.
            if (IntegerAt(levels, i, &value)) AppendPair(out, m + "level", std::to_string(Level(value)));
            if (IntegerAt(lows, i, &value)) AppendPair(out, m + "low", std::to_string(Percent(value)));
            if (IntegerAt(highs, i, &value)) AppendPair(out, m + "high", std::to_string(Percent(value)));
        }
        return;
    }
    const Attribute* supplies = PrinterAttribute(r, "printer-supply");
    if (!supplies) return;
    const Attribute* descriptions = PrinterAttribute(r, "printer-supply-description");
    size_t count = supplies->values.size();
    if (count > kqpipp::kMaxMarkers) count = kqpipp::kMaxMarkers;
    AppendPair(out, "markers", std::to_string(count));
    for (size_t i = 0; i < count; ++i) {
        const std::string m = "marker" + std::to_string(i + 1) + ".";
        const std::string& entry = supplies->values[i].bytes;
        std::string text;
        if (TextAt(descriptions, i, &text)) AppendText(out, m + "name", text);
        if (EntryField(entry, "type", &text)) AppendText(out, m + "type", Keyword(text));
        if (EntryField(entry, "colorantname", &text) && text != "unknown") AppendText(out, m + "color", text);
        AppendPair(out, m + "level", std::to_string(SupplyLevel(entry)));
    }
}

// printer-alert entries (PWG 5100.9) are "key=value;" texts like supplies.
void AppendAlerts(std::string& out, const Response& r) {
    const Attribute* alerts = PrinterAttribute(r, "printer-alert");
    const Attribute* descriptions = PrinterAttribute(r, "printer-alert-description");
    // Descriptions alone are enough to report alerts. When both attributes exist, printer-alert
    // sets the count and surplus descriptions are dropped.
    size_t count = alerts ? alerts->values.size() : descriptions ? descriptions->values.size() : 0;
    if (count == 0) return;
    if (count > kqpipp::kMaxAlerts) count = kqpipp::kMaxAlerts;
    AppendPair(out, "alerts", std::to_string(count));
    for (size_t i = 0; i < count; ++i) {
        const std::string a = "alert" + std::to_string(i + 1) + ".";
        std::string text;
        // The raw bytes are read below instead of going through TextOf, so an out-of-band value
        // has to be skipped here. Its description may still be written.
        if (alerts && i < alerts->values.size() && !IsOutOfBand(alerts->values[i])) {
            const std::string& entry = alerts->values[i].bytes;
            if (EntryField(entry, "code", &text)) AppendText(out, a + "code", Keyword(text));
            if (EntryField(entry, "severity", &text)) AppendText(out, a + "severity", Keyword(text));
            if (EntryField(entry, "group", &text)) AppendText(out, a + "group", Keyword(text));
        }
        if (TextAt(descriptions, i, &text)) AppendText(out, a + "description", text);
    }
}

// The worst of the reasons' severities. A reason without a suffix is an
// error (RFC 8011 5.4.12); "none" is none.
const char* Severity(const Attribute* reasons) {
    int worst = 0;
    static const struct {
        const char* suffix;
        int rank;
    } kSuffixes[] = {{"-report", 1}, {"-warning", 2}, {"-error", 3}};
    for (const Value& v : reasons->values) {
        std::string k;
        if (!TextOf(v, &k) || k.empty() || k == "none") continue;
        // Starts as an error and is lowered only by a known suffix: media-low-warning ranks 2,
        // while media-empty stays at 3.
        int rank = 3;
        for (const auto& s : kSuffixes) {
            const size_t n = std::char_traits<char>::length(s.suffix);
            if (k.size() > n && k.compare(k.size() - n, n, s.suffix) == 0) rank = s.rank;
        }
        if (rank > worst) worst = rank;
    }
    // Indexed by rank, so the order must match the ranks in kSuffixes, with 0 for no reason that
    // counts.
    static const char* const kNames[] = {"none", "report", "warning", "error"};
    return kNames[worst];
}

std::string HexStatus(uint16_t status) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "0x";
    // Goes from the top four bits to the lowest, so leading zeros are kept and the text always has
    // four digits: 0x0400 gives "0x0400".
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(status >> shift) & 0xF]);
    return out;
}

}  // namespace

void AppendEscaped(std::string& out, const std::string& value, bool inList) {
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(value.data());
    size_t n = value.size();
    size_t used = 0;
    size_t i = 0;
    while (i < n) {
        // A length of 0 marks a byte that starts no valid UTF-8 sequence. It is taken alone and
        // escaped below, so the output stays valid UTF-8 whatever the printer sent.
        size_t len = Utf8Length(p + i, n - i);
        size_t unit = len ? len : 1;
        // The limit counts bytes of the value before escaping, so the output can be up to three
        // times as long. A character that would cross the limit is left out whole, never split.
        if (used + unit > kqpipp::kMaxValue) break;
        used += unit;
        unsigned char c = p[i];
        // The separators of the key=value; format, and '%' itself, must be escaped or a reader
        // could not split the text again: "a;b" becomes "a%3Bb".
        bool special = c < 0x20 || c == 0x7F || c == '%' || c == ';' || c == '=' || (inList && c == ',');
        bool escape = len == 0 || (len == 1 && special);
        if (escape) {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        } else {
            out.append(value, i, unit);
        }
        i += unit;
    }
}

// The key is written as it stands, so it must not contain '=', ';' or '%'. Callers here build keys
// from literals and numbers.
void AppendPair(std::string& out, const std::string& key, const std::string& value) {
    out += key;
    out.push_back('=');
    AppendEscaped(out, value);
    out.push_back(';');
}

// The writer is returned unfinished, so that callers can add their own attributes after these and
// then call Finish.
RequestWriter OperationRequest(uint16_t operation, uint32_t ippRequestId, const std::string& printerUri,
                               const Requester& who) {
    RequestWriter w(operation, ippRequestId, who.language);
    w.Add(kTagUri, "printer-uri", printerUri);
    w.Add(kTagName, "requesting-user-name", who.user);
    return w;
}

std::vector<uint8_t> DeviceIdRequest(const std::string& printerUri, uint32_t id, const Requester& who) {
    return AttributesRequest(printerUri, id, who, {"printer-device-id"});
}

std::vector<uint8_t> StatusRequest(const std::string& printerUri, uint32_t id, const Requester& who) {
    // Asks for both the marker-* and the printer-supply attributes because AppendMarkers falls
    // back from the first to the second. An attribute newly read in StatusText has to be added to
    // this list too.
    return AttributesRequest(
        printerUri, id, who,
        {"printer-state", "printer-state-reasons", "printer-state-message", "printer-is-accepting-jobs",
         "queued-job-count", "printer-state-change-time", "printer-up-time", "printer-make-and-model",
         "printer-location", "printer-info", "printer-uuid", "marker-names", "marker-types", "marker-colors",
         "marker-levels", "marker-low-levels", "marker-high-levels", "printer-supply", "printer-supply-description",
         "printer-alert", "printer-alert-description"});
}

std::vector<uint8_t> PrintJobRequest(const std::string& printerUri, uint32_t id, const Requester& who,
                                     const std::string& format, const std::string& jobName) {
    RequestWriter w = OperationRequest(kOpPrintJob, id, printerUri, who);
    w.Add(kTagName, "job-name", jobName);
    w.Add(kTagMimeType, "document-format", format);
    return w.Finish();
}

std::vector<uint8_t> JobFactsRequest(const std::string& printerUri, uint32_t id, const Requester& who) {
    return AttributesRequest(printerUri, id, who,
                             {"document-format-supported", "printer-is-accepting-jobs", "printer-state-message"});
}

// Cannot start from OperationRequest, which writes the user name straight after printer-uri and
// leaves no place for job-id between them.
std::vector<uint8_t> JobStateRequest(const std::string& printerUri, uint32_t id, const Requester& who,
                                     int32_t jobId) {
    // The target (printer and job) before the requester, as the operation wants it.
    RequestWriter w(kOpGetJobAttributes, id, who.language);
    w.Add(kTagUri, "printer-uri", printerUri);
    w.AddInteger(kTagInteger, "job-id", jobId);
    w.Add(kTagName, "requesting-user-name", who.user);
    w.Add(kTagKeyword, "requested-attributes", "job-state");
    w.AddValue(kTagKeyword, "job-state-reasons");
    w.AddValue(kTagKeyword, "job-impressions-completed");
    return w.Finish();
}

std::string DeviceIdText(const Response& r) {
    std::string text;
    if (!FirstText(r, "printer-device-id", &text)) return std::string();
    // A text value is at most a signed short long; keep it whole.
    return text;
}

std::string StatusText(const Response& r) {
    std::string out;
    int32_t number;
    if (FirstInteger(r, "printer-state", &number)) {
        // A state outside 3 to 5 is passed on as its number rather than dropped.
        const char* word = number == 3 ? "idle" : number == 4 ? "processing" : number == 5 ? "stopped" : nullptr;
        AppendPair(out, "state", word ? word : std::to_string(number));
    }
    if (const Attribute* reasons = PrinterAttribute(r, "printer-state-reasons")) {
        // Each keyword is escaped on its own, so the commas between them stay.
        std::string joined;
        size_t n = 0;
        for (const Value& v : reasons->values) {
            std::string k;
            if (!TextOf(v, &k) || k.empty()) continue;
            // Only keywords that would be written are counted, so empty or unreadable values use
            // up none of the kMaxReasons places.
            if (n++ == kqpipp::kMaxReasons) break;
            if (!joined.empty()) joined.push_back(',');
            AppendEscaped(joined, k, true);
        }
        if (!joined.empty()) {
            // Added directly, as AppendPair would escape a second time: the joining commas would
            // be kept, but a "%2C" inside a keyword would turn into "%252C".
            out += "reasons=" + joined + ";";
            // Looks at all the reasons again, including those past kMaxReasons, so a severe one
            // that was cut from the list still counts.
            AppendPair(out, "severity", Severity(reasons));
        }
    }
    std::string text;
    if (FirstText(r, "printer-state-message", &text)) AppendText(out, "message", text);
    const Attribute* accepting = PrinterAttribute(r, "printer-is-accepting-jobs");
    bool flag;
    if (accepting && BooleanOf(accepting->values[0], &flag)) AppendPair(out, "accepting", flag ? "1" : "0");
    if (FirstInteger(r, "queued-job-count", &number)) AppendPair(out, "jobs", std::to_string(number));
    if (FirstInteger(r, "printer-state-change-time", &number)) AppendPair(out, "changed", std::to_string(number));
    if (FirstInteger(r, "printer-up-time", &number)) AppendPair(out, "uptime", std::to_string(number));
    if (FirstText(r, "printer-make-and-model", &text)) AppendText(out, "model", text);
    if (FirstText(r, "printer-location", &text)) AppendText(out, "location", text);
    if (FirstText(r, "printer-info", &text)) AppendText(out, "info", text);
    if (FirstText(r, "printer-uuid", &text)) {
        // Nine is the length of "urn:uuid:". If nothing follows the prefix, AppendText writes no
        // uuid at all.
        if (kq::StartsWithNoCase(text, "urn:uuid:")) text.erase(0, 9);
        AppendText(out, "uuid", text);
    }
    AppendMarkers(out, r);
    AppendAlerts(out, r);
    return out;
}

std::string StatusMessage(const Response& r) {
    // This attribute is in the operation group, which PrinterAttribute does not search, so the
    // check for an empty value list is made here.
    const Attribute* a = r.Find("status-message", kGroupOperation);
    std::string text;
    if (!a || a->values.empty() || !TextOf(a->values[0], &text)) return std::string();
    return text;
}

std::string FailureText(uint16_t operation, const std::string& printerUri, const ExchangeOutcome& o,
                        const std::string& statusMessage) {
    std::string out = OperationName(operation) + " " + printerUri + ": ";
    // Each return below ends the text at the stage where the exchange stopped, so the line shows
    // how far it got.
    if (o.net != NetOutcome::Ok) return out + DescribeOutcome(o);
    if (!o.httpDone) return out + "HTTP: " + HttpErrorText(o.httpError);
    out += "HTTP " + std::to_string(o.httpStatus);
    if (o.httpStatus != 200) return o.detail.empty() ? out : out + " (" + o.detail + ")";
    if (o.parse != ParseResult::Ok) return out + ", IPP: " + ParseResultText(o.parse);
    out += ", IPP " + HexStatus(o.ippStatus);
    if (const char* name = kqpipp::IppStatusName(o.ippStatus)) out += std::string(" ") + name;
    if (!o.requestIdMatches) out += ", answer to another request";
    if (!statusMessage.empty()) {
        out += ", \"";
        // Escaping keeps control characters such as line breaks out of the trace line, and cuts a
        // long message to kMaxValue bytes.
        AppendEscaped(out, statusMessage);
        out += "\"";
    }
    return out;
}

int32_t ProviderResult(const ExchangeOutcome& o) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when NetOutcome grows.
    switch (o.net) {
    case NetOutcome::Ok: break;
    case NetOutcome::NoAddress:
    case NetOutcome::Refused:
    case NetOutcome::ConnectTimeout:
    case NetOutcome::TlsFailed: return kqpipp::kNotReachable;
    case NetOutcome::Untrusted: return kqpipp::kNotTrusted;
    case NetOutcome::IoTimeout:
    case NetOutcome::Broken: return kqpipp::kPortError;
    case NetOutcome::Cancelled: return kCancelledResult;
    }
    if (!o.httpDone) return kqpipp::kPortError;
    // 503 must be tested before the general check, which would report it as an IPP error instead
    // of busy.
    if (o.httpStatus == 503) return kqpipp::kBusy;
    if (o.httpStatus != 200) return kqpipp::kIppError;
    // The id is checked before the status, because the status of an answer to another request says
    // nothing about this one.
    if (o.parse != ParseResult::Ok || !o.requestIdMatches) return kqpipp::kPortError;
    if (o.ippStatus == kStatusBusy || o.ippStatus == kStatusServiceUnavailable) return kqpipp::kBusy;
    // IPP statuses from 0x0000 to 0x00FF are the successful ones, so a success with remarks, such
    // as 0x0001, also gives 0.
    if (o.ippStatus > 0x00FF) return kqpipp::kIppError;
    return 0;
}

std::string DescribeOutcome(const ExchangeOutcome& o) {
    switch (o.net) {
    case NetOutcome::Ok: break;
    case NetOutcome::NoAddress: return "host not found";
    case NetOutcome::Refused: return "no connection";
    case NetOutcome::ConnectTimeout: return "connect timed out";
    case NetOutcome::IoTimeout: return o.detail.empty() ? "timed out" : "timed out: " + o.detail;
    case NetOutcome::Broken: return o.detail.empty() ? "connection broken" : "connection broken: " + o.detail;
    case NetOutcome::Cancelled: return "cancelled";
    case NetOutcome::TlsFailed: return "no TLS session: " + o.detail;
    case NetOutcome::Untrusted: return "certificate not trusted: " + o.detail;
    }
    if (!o.httpDone) return std::string("HTTP: ") + HttpErrorText(o.httpError);
    // What was done on the way: a redirect followed or refused, a switch to TLS.
    if (o.httpStatus != 200)
        return "HTTP status " + std::to_string(o.httpStatus) + (o.detail.empty() ? "" : " (" + o.detail + ")");
    if (o.parse != ParseResult::Ok) return std::string("IPP: ") + ParseResultText(o.parse);
    if (!o.requestIdMatches) return "IPP: answer to another request";
    // Reached for successful answers as well, which then read "IPP status 0x0000".
    return "IPP status " + HexStatus(o.ippStatus);
}

}  // namespace kqipp
