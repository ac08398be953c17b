/*
 * Builds the IPP requests the provider sends and turns the answers into what it hands back:
 * key=value; text for the status, four words for a print job, and a result code and a description
 * for the outcome. Status pairs go through AppendPair and its escaping, except the list of state
 * reasons, which is escaped item by item. Nothing here keeps state between calls, and an attribute
 * the printer left out does not fail the reply.
 */
#include "IppReplies.h"

#include "AsciiCase.h"
#include "KQPIPP.h"
#include "KQProviderResult.h"

namespace kqipp {

namespace {

const char kUser[] = "kqpipp";

// Length of the well-formed UTF-8 sequence at p (at most n bytes), 0 if none.
size_t Utf8Length(const unsigned char* p, size_t n) {
    // Reads the first byte before looking at n, so callers must pass at least one byte.
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t len;
    // Bounds of the second byte, narrowed for four lead bytes: E0 80 and F0 80 would be overlong
    // forms, ED A0 a surrogate, F4 90 a value above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut off at the end of the value is refused before
    // p[1] is read.
    if (n < len || p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return len;
}

// Escapes what would break the key=value; form and every byte that is not valid UTF-8, so a;b
// becomes a%3Bb and a stray byte E9 becomes %E9. inList adds the comma, which separates list
// items.
void AppendEscaped(std::string& out, const std::string& value, bool inList = false) {
    static const char hex[] = "0123456789ABCDEF";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(value.data());
    size_t n = value.size();
    size_t used = 0;
    size_t i = 0;
    while (i < n) {
        size_t len = Utf8Length(p + i, n - i);
        size_t unit = len ? len : 1;
        // The limit counts bytes of the input, not of the output, which can be three times as
        // long. A character that would cross it is left out with all that follows, never split.
        if (used + unit > kqpipp::kMaxValue) break;
        used += unit;
        unsigned char c = p[i];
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

std::vector<uint8_t> AttributesRequest(const std::string& printerUri, uint32_t id,
                                       std::initializer_list<const char*> names) {
    RequestWriter w(kOpGetPrinterAttributes, id);
    w.Add(kTagUri, "printer-uri", printerUri);
    w.Add(kTagName, "requesting-user-name", kUser);
    bool first = true;
    // The first name opens the attribute and the others are added as further values of it, so Add
    // has to come before AddValue.
    for (const char* name : names) {
        if (first)
            w.Add(kTagKeyword, "requested-attributes", name);
        else
            w.AddValue(kTagKeyword, name);
        first = false;
    }
    return w.Finish();
}

bool FirstInteger(const Response& r, const char* name, int32_t* out) {
    const Attribute* a = r.Find(name);
    return a && !a->values.empty() && IntegerOf(a->values[0], out);
}

bool FirstText(const Response& r, const char* name, std::string* out) {
    const Attribute* a = r.Find(name);
    return a && !a->values.empty() && TextOf(a->values[0], out);
}

// Text of value i of an attribute, or false.
bool TextAt(const Attribute* a, size_t i, std::string* out) {
    return a && i < a->values.size() && TextOf(a->values[i], out);
}

// One field of a printer-supply entry ("index=1;type=toner;level=75;").
bool SupplyField(const std::string& entry, const char* key, std::string* out) {
    // With the = included, a key matches only as a whole field name at the start of a field: level
    // does not find maxlevel=5. The first match wins, and the last field may lack its semicolon.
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

// Ten characters at most, sign included, keep the value below 10^10, so neither the loop nor the
// later multiplication by 100 can overflow 64 bits. out is untouched on failure.
bool SmallInt(const std::string& s, int64_t* out) {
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
            if (!out.empty()) out.push_back('-');
            out.push_back(kq::AsciiLower(c));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Returns a percentage from 0 to 100, or a negative code: RFC 3805 uses -1 for other, -2 for
// unknown and -3 for some left. Anything unreadable or below -3 becomes -2.
int64_t SupplyLevel(const std::string& entry) {
    std::string text;
    int64_t level = 0, max = 0;
    if (!SupplyField(entry, "level", &text) || !SmallInt(text, &level)) return -2;
    if (level < 0) return level < -3 ? -2 : level;
    if (SupplyField(entry, "maxcapacity", &text) && SmallInt(text, &max) && max > 0) {
        // level=30 with maxcapacity=40 gives 75; the division rounds down.
        int64_t pct = level * 100 / max;
        return pct > 100 ? 100 : pct;
    }
    std::string unit;
    // Without a usable capacity the level counts as a percentage only when the entry says so; a
    // bare amount could not be scaled.
    if (SupplyField(entry, "unit", &unit) && unit == "percent") return level > 100 ? 100 : level;
    return -2;
}

// Prefers the marker attributes and reads printer-supply only when both names and levels are
// missing, so the two sources never mix. Values at the same index describe the same marker;
// numbering in the output starts at 1.
void AppendMarkers(std::string& out, const Response& r) {
    const Attribute* names = r.Find("marker-names");
    const Attribute* levels = r.Find("marker-levels");
    if (names || levels) {
        const Attribute* types = r.Find("marker-types");
        const Attribute* colors = r.Find("marker-colors");
        // One of the two exists here. Names decide the count when present, so levels beyond the
        // last name are not reported.
        size_t count = names ? names->values.size() : levels->values.size();
        if (count > kqpipp::kMaxMarkers) count = kqpipp::kMaxMarkers;
        AppendPair(out, "markers", std::to_string(count));
        for (size_t i = 0; i < count; ++i) {
            const std::string m = "marker" + std::to_string(i + 1) + ".";
            std::string text;
            if (TextAt(names, i, &text)) AppendPair(out, m + "name", text);
            if (TextAt(types, i, &text)) AppendPair(out, m + "type", text);
            if (TextAt(colors, i, &text)) AppendPair(out, m + "color", text);
            int32_t level;
            // A marker without a readable level gets no level pair here, while the supply branch
            // below writes -2.
            if (levels && i < levels->values.size() && IntegerOf(levels->values[i], &level))
                AppendPair(out, m + "level", std::to_string(level));
        }
        return;
    }
    const Attribute* supplies = r.Find("printer-supply");
    if (!supplies) return;
    const Attribute* descriptions = r.Find("printer-supply-description");
    size_t count = supplies->values.size();
    if (count > kqpipp::kMaxMarkers) count = kqpipp::kMaxMarkers;
    AppendPair(out, "markers", std::to_string(count));
    for (size_t i = 0; i < count; ++i) {
        const std::string m = "marker" + std::to_string(i + 1) + ".";
        const std::string& entry = supplies->values[i].bytes;
        std::string text;
        if (TextAt(descriptions, i, &text)) AppendPair(out, m + "name", text);
        if (SupplyField(entry, "type", &text)) AppendPair(out, m + "type", Keyword(text));
        if (SupplyField(entry, "colorantname", &text) && !text.empty() && text != "unknown")
            AppendPair(out, m + "color", text);
        AppendPair(out, m + "level", std::to_string(SupplyLevel(entry)));
    }
}

}  // namespace

// Only the value is escaped; keys are written as they come and must not contain = or ; themselves.
void AppendPair(std::string& out, const std::string& key, const std::string& value) {
    out += key;
    out.push_back('=');
    AppendEscaped(out, value);
    out.push_back(';');
}

std::vector<uint8_t> DeviceIdRequest(const std::string& printerUri, uint32_t id) {
    return AttributesRequest(printerUri, id, {"printer-device-id"});
}

std::vector<uint8_t> StatusRequest(const std::string& printerUri, uint32_t id) {
    return AttributesRequest(printerUri, id,
                             {"printer-state", "printer-state-reasons", "printer-state-message",
                              "printer-is-accepting-jobs", "queued-job-count", "marker-names", "marker-types",
                              "marker-colors", "marker-levels", "printer-supply", "printer-supply-description"});
}

std::vector<uint8_t> PrintJobRequest(const std::string& printerUri, uint32_t id, const std::string& format,
                                     const std::string& jobName) {
    RequestWriter w(kOpPrintJob, id);
    w.Add(kTagUri, "printer-uri", printerUri);
    w.Add(kTagName, "requesting-user-name", kUser);
    w.Add(kTagName, "job-name", jobName);
    w.Add(kTagMimeType, "document-format", format);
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
    int32_t state;
    if (FirstInteger(r, "printer-state", &state)) {
        const char* word = state == 3 ? "idle" : state == 4 ? "processing" : state == 5 ? "stopped" : nullptr;
        AppendPair(out, "state", word ? word : std::to_string(state));
    }
    if (const Attribute* reasons = r.Find("printer-state-reasons")) {
        // Each keyword is escaped on its own, so the commas between them stay.
        std::string joined;
        size_t n = 0;
        for (const Value& v : reasons->values) {
            std::string k;
            if (!TextOf(v, &k) || k.empty()) continue;
            // Unreadable and empty keywords were skipped before the count, so they do not use up
            // the limit.
            if (n++ == kqpipp::kMaxReasons) break;
            if (!joined.empty()) joined.push_back(',');
            AppendEscaped(joined, k, true);
        }
        // Not through AppendPair: it would escape again and turn %2C into %252C.
        if (!joined.empty()) out += "reasons=" + joined + ";";
    }
    std::string text;
    if (FirstText(r, "printer-state-message", &text)) AppendPair(out, "message", text);
    const Attribute* accepting = r.Find("printer-is-accepting-jobs");
    bool flag;
    if (accepting && !accepting->values.empty() && BooleanOf(accepting->values[0], &flag))
        AppendPair(out, "accepting", flag ? "1" : "0");
    int32_t jobs;
    if (FirstInteger(r, "queued-job-count", &jobs)) AppendPair(out, "jobs", std::to_string(jobs));
    AppendMarkers(out, r);
    return out;
}

std::vector<uint8_t> JobReply(const Response& r, uint32_t bytesSent) {
    int32_t jobId = 0, jobState = 0;
    const Attribute* id = r.Find("job-id", kGroupJob);
    if (id && !id->values.empty()) IntegerOf(id->values[0], &jobId);
    const Attribute* state = r.Find("job-state", kGroupJob);
    if (state && !state->values.empty()) IntegerOf(state->values[0], &jobState);
    // Sixteen bytes, low byte first: job id 258 starts the reply as 02 01 00 00. An id or state
    // the printer did not send stays 0.
    const uint32_t words[4] = {static_cast<uint32_t>(jobId), static_cast<uint32_t>(jobState), r.status, bytesSent};
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(w >> shift));
    return out;
}

// Tests the layers from the network up, since each later field has meaning only when the earlier
// ones succeeded. Returns 0 just for a parsed answer to this very request with an IPP status of
// success.
int32_t ProviderResult(const ExchangeOutcome& o) {
    switch (o.net) {
    case NetOutcome::Ok: break;
    case NetOutcome::NoAddress:
    case NetOutcome::Refused:
    case NetOutcome::ConnectTimeout:
    case NetOutcome::TlsFailed: return kqpipp::kNotReachable;
    case NetOutcome::Untrusted: return kqpipp::kNotTrusted;
    case NetOutcome::IoTimeout:
    case NetOutcome::Broken: return kqpipp::kPortError;
    case NetOutcome::Cancelled: return KQP_E_CANCELLED;
    }
    if (!o.httpDone) return kqpipp::kPortError;
    if (o.httpStatus == 503) return kqpipp::kBusy;
    if (o.httpStatus != 200) return kqpipp::kIppError;
    if (o.parse != ParseResult::Ok || !o.requestIdMatches) return kqpipp::kPortError;
    // Must precede the range test, which would report these statuses as a plain IPP error.
    if (o.ippStatus == kStatusBusy || o.ippStatus == kStatusServiceUnavailable) return kqpipp::kBusy;
    // IPP statuses up to 0x00FF are successes, including 0x0001, where some attributes were
    // ignored or substituted.
    if (o.ippStatus > 0x00FF) return kqpipp::kIppError;
    return 0;
}

// Follows the order of ProviderResult, so the text names the layer that decided the code. A
// success gets a text too: IPP status 0x0000.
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
    if (o.httpStatus != 200) return "HTTP status " + std::to_string(o.httpStatus);
    if (o.parse != ParseResult::Ok) return std::string("IPP: ") + ParseResultText(o.parse);
    if (!o.requestIdMatches) return "IPP: answer to another request";
    char status[16];
    static const char hex[] = "0123456789abcdef";
    status[0] = '0';
    status[1] = 'x';
    for (int i = 0; i < 4; ++i) status[2 + i] = hex[(o.ippStatus >> (12 - 4 * i)) & 0xF];
    status[6] = '\0';
    return std::string("IPP status ") + status;
}

}  // namespace kqipp
