// What the IPP port provider (KQPIPP.dll) answers, for authors of client
// modules: the bytes of its device id, status and send results as they
// arrive in the device's answers, the result codes it can cause, and small
// decoders that never read outside the bytes they are given.
//
// Pointing the device at it: HKLM "SOFTWARE\ZARNO\KQPrinter\KQProvider\LPT",
// value "Path" = the DLL's path. A printer is found by name in the spooler,
// whose port name is the printer's URL (http://, ipp://, https://, ipps://),
// else in the mapping file named by the value "Config" beside "Path" (or by
// the environment variable KQPIPP_CONFIG):
//
//   # comment; blank lines and lines starting with '#' are skipped
//   connecttimeout=2000        ms to wait for a connection (1..600000)
//   iotimeout=10000            ms to wait for the printer to take or give bytes
//   requesttimeout=30000       ms for a send's Print-Job, from its acceptance
//   statustimeout=4000         ms for a status or device id request, from its
//                              acceptance (its wait for its printer's turn
//                              included; at most requesttimeout): shorter
//                              than a module's usual 5 s wait, so the module
//                              hears of a slow printer before it gives up
//   keepalive=5000             ms a connection is kept for the next request
//                              (0..600000; 0: a connection per request)
//   jobfollow=3000             ms a job is followed after its Print-Job
//                              (0..600000; 0: not followed)
//   [Office Printer]           printer name, matched without letter case
//   uri=ipp://localhost:8631/ipp/print
//   format=text/plain          document format of sends (default
//                              application/octet-stream); applies to a
//                              spooler printer of the same name too
//   certsha256=AB:CD:...:EF    trusts this TLS certificate (see below); as
//                              format, for a spooler printer too
//
// The settings come before the first printer. A URL names a host, an
// optional port (ipp: and ipps: 631, http: 80, https: 443) and a path; user
// names and passwords in a URL are refused. An IPv6 address may carry its
// zone as RFC 6874 writes it, ipp://[fe80::1%25eth0]/ipp/print; the zone
// chooses the interface and is not sent to the printer.
//
// TLS: https:// and ipps:// are spoken through the system's SChannel, TLS 1.2
// or later. The printer's certificate must chain to a root in the system's
// certificate store and name the URL's host, or be pinned: certsha256= gives
// the SHA-256 fingerprint of the certificate itself, as openssl x509 -noout
// -fingerprint -sha256 or the printer's web page shows it (64 hex digits, the
// pairs separated by ':', by blanks or not at all; up to kMaxPins lines per
// printer, for a certificate being replaced). A pinned certificate is trusted
// whatever its issuer, dates and names say: the way to trust a printer's
// self-signed one. A refusal is traced with the fingerprint the printer
// showed, to be compared with the printer's own before it is pinned. Chains
// are built from the local stores and what the printer sends, without
// downloads or revocation checks, so a check never waits on the network. A
// host given as an address gets no server name in the hello (TLS allows
// none), and whether the system finds the address among the certificate's
// names varies (Wine's does not): pin such a printer. The handshake has
// connecttimeout of its own after the connection.
//
// Address and channel: the port address is the printer's URL; the one
// channel entry is channel 1 (the printer's IPP service), mode 0x0101 (the
// IPP version spoken, major << 8 | minor) and extra = the TCP port. Finding
// the address also connects to the printer once (within connecttimeout, and
// for TLS sets up a session and checks the certificate within connecttimeout
// more), so that a printer that is not running, or not trusted, is told apart
// from an unknown one.
//
// Requests are accepted at once and wait in their printer's queue: at most
// two of a printer's requests are at the printer at once, and each printer
// has threads of its own, so a slow printer holds up only its own requests.
// Status requests that wait for the same printer share the next answer
// (each still gets its reply, under its own id, and their time-out is the
// first one's). Replies come in the order they complete. The status and
// send arguments are not used. A busy printer is not asked again: the answer
// says busy and the module decides. Every request names the account the
// provider runs as (requesting-user-name) and the user's language
// (attributes-natural-language). Every failed request leaves one line with
// its cause in the framework's trace (eKQUtil): "[KQPIPP] request <id>
// failed: <operation> <URL>: HTTP <status>, IPP <status> <name>, "<the
// printer's status-message>"", or what was wrong with the answer.
//
// A printer's connections are kept for its next requests (HTTP keep-alive,
// two at most, each for keepalive= ms), and its TLS sessions resumed. A kept
// connection that turns out broken is replaced once for a question to the
// printer (Get-Printer-Attributes, Get-Job-Attributes), never for a
// Print-Job, which the printer may have taken. A printer that answers 426
// Upgrade Required to an ipp:// or http:// URL is asked to switch the
// connection to TLS (RFC 2817), and its certificate is checked as for
// ipps://; one redirect (301, 302, 307, 308) to the same host is followed,
// never from TLS to plain HTTP.
#pragma once

#include "eKQModule.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kqpipp {

constexpr char kDllName[] = "KQPIPP.dll";
constexpr char kConfigValue[] = "Config";
constexpr char kConfigEnv[] = "KQPIPP_CONFIG";
constexpr size_t kMaxUri = 254;  // characters of a printer URL: as long as the device caches an address
constexpr uint32_t kChannel = 1;
constexpr uint16_t kChannelMode = 0x0101;

// ---------------------------------------------------------------- device id
//
// The printer's "printer-device-id" text (IEEE 1284 form, for instance
// "MFG:Vellumoro;MDL:Ember 3;CMD:VMTL;"), UTF-8, without terminator. A
// printer that has none answers success with no bytes.

// ---------------------------------------------------------------- status
//
// UTF-8 text without terminator: "key=value;" pairs, in this order, each key
// at most once (keys the printer gave nothing for are left out, and so are
// empty texts):
//
//   state=idle|processing|stopped   printer-state (another value: its number)
//   reasons=<k1>,<k2>,...           printer-state-reasons keywords ("none")
//   severity=none|report|warning|error
//                                   the worst of the reasons, by their suffix
//                                   (-report, -warning, -error); a reason
//                                   without one counts as an error, "none"
//                                   as none (RFC 8011 5.4.12)
//   message=<text>                  printer-state-message
//   accepting=1|0                   printer-is-accepting-jobs
//   jobs=<n>                        queued-job-count
//   changed=<n>                     printer-state-change-time: the printer's
//                                   clock, in seconds, when the state last
//                                   changed; compare it with uptime
//   uptime=<n>                      printer-up-time: the printer's clock now
//   model=<text>                    printer-make-and-model
//   location=<text>                 printer-location
//   info=<text>                     printer-info (a description by its owner)
//   uuid=<uuid>                     printer-uuid without its "urn:uuid:"
//   markers=<n>                     count of the marker entries that follow
//   marker<i>.name=<text>           i from 1: name of marker or supply i
//   marker<i>.type=<keyword>        for instance toner, ink, waste-toner
//   marker<i>.color=<text>          "#RRGGBB" or a colorant name, when given
//   marker<i>.level=<n>             0..100 percent; -1 no level, -2 unknown,
//                                   -3 not empty but unmeasured; a level over
//                                   100 is given as 100, one below -3 as -2
//   marker<i>.low=<n>               marker-low-levels: the level (0..100,
//                                   values outside clamped) below which the
//                                   printer calls it low
//   marker<i>.high=<n>              marker-high-levels: likewise, full (a
//                                   waste tank) above it
//   alerts=<n>                      count of the alert entries that follow
//   alert<i>.code=<keyword>         i from 1: printer-alert's code (jam,
//                                   cover-open, ...)
//   alert<i>.severity=<keyword>     critical, warning, ...
//   alert<i>.group=<keyword>        the part concerned (input-tray, marker, ...)
//   alert<i>.description=<text>     printer-alert-description
//
// Everything comes from the printer's attributes (the printer group of the
// answer); values a printer marks as unknown or absent (out-of-band) are
// left out, and so is anything it sends beyond what was asked. Markers come
// from "marker-names", "marker-levels", ... when the printer has them, else
// from its "printer-supply" entries; alerts from "printer-alert", or from
// "printer-alert-description" alone. Keywords that printers write in
// camelCase (wasteToner, coverOpen) are given with dashes. In values, '%',
// ';', '=', control characters and bytes that are not valid UTF-8 are
// written as %XX (two upper-case hex digits), and so is ',' inside one of the
// reasons; values (each reason on its own) are cut to kMaxValue bytes before
// that, at a character boundary. At most kMaxMarkers markers, kMaxAlerts
// alerts and kMaxReasons reasons are listed (the severity counts them all).
constexpr size_t kMaxValue = 255;
constexpr size_t kMaxMarkers = 16;
constexpr size_t kMaxAlerts = 16;
constexpr size_t kMaxReasons = 32;

// A value with %XX undone; a '%' without two hex digits after it stays.
inline std::string DecodeStatusValue(const char* raw, size_t length) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string value;
    for (size_t i = 0; i < length; ++i) {
        int hi = i + 2 < length ? hex(raw[i + 1]) : -1;
        int lo = i + 2 < length ? hex(raw[i + 2]) : -1;
        if (raw[i] == '%' && hi >= 0 && lo >= 0) {
            value.push_back(static_cast<char>(hi << 4 | lo));
            i += 2;
        } else {
            value.push_back(raw[i]);
        }
    }
    return value;
}

// Reads the pair at text[*pos]; advances *pos past its ';'. False at the end
// or on a pair without '=' or ';' (then *pos is left alone). The value is
// returned as written (raw) or decoded (value, %XX undone); the key as written.
inline bool NextRawStatusPair(const char* text, size_t length, size_t* pos, std::string* key, std::string* raw) {
    if (!text || !pos || *pos >= length) return false;
    size_t p = *pos;
    size_t eq = p;
    while (eq < length && text[eq] != '=' && text[eq] != ';') ++eq;
    if (eq >= length || text[eq] != '=' || eq == p) return false;
    size_t end = eq + 1;
    while (end < length && text[end] != ';') ++end;
    if (end >= length) return false;
    key->assign(text + p, eq - p);
    raw->assign(text + eq + 1, end - eq - 1);
    *pos = end + 1;
    return true;
}

inline bool NextStatusPair(const char* text, size_t length, size_t* pos, std::string* key, std::string* value) {
    std::string raw;
    if (!NextRawStatusPair(text, length, pos, key, &raw)) return false;
    *value = DecodeStatusValue(raw.data(), raw.size());
    return true;
}

// The decoded value of one key, or false when the text does not hold it.
inline bool StatusValue(const char* text, size_t length, const char* wanted, std::string* value) {
    size_t pos = 0;
    std::string key;
    while (NextStatusPair(text, length, &pos, &key, value))
        if (key == wanted) return true;
    value->clear();
    return false;
}

// The whole status at once. Numbers the text does not hold are kNotGiven,
// texts empty; keys this decoder does not know are passed over, so a newer
// provider's text still decodes.
constexpr int64_t kNotGiven = INT64_MIN;

struct StatusMarker {
    std::string name, type, color;
    int64_t level = kNotGiven, low = kNotGiven, high = kNotGiven;
};

struct StatusAlert {
    std::string code, severity, group, description;
};

struct PrinterStatus {
    std::string state;                 // "idle", "processing", "stopped" or a number
    std::vector<std::string> reasons;  // each decoded on its own
    std::string severity, message, model, location, info, uuid;
    int64_t accepting = kNotGiven, jobs = kNotGiven, changed = kNotGiven, uptime = kNotGiven;
    std::vector<StatusMarker> markers;  // as many as "markers" says, at most kMaxMarkers
    std::vector<StatusAlert> alerts;    // as many as "alerts" says, at most kMaxAlerts
};

// A decimal number of at most 18 digits, with an optional '-'.
inline bool StatusNumber(const std::string& text, int64_t* out) {
    size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size() || text.size() - i > 18) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *out = text[0] == '-' ? -v : v;
    return true;
}

// False when a malformed pair stopped the walk before the text's end (what
// came before it is kept).
inline bool DecodeStatus(const char* text, size_t length, PrinterStatus* out) {
    if (!out) return false;
    *out = PrinterStatus();
    if (!text) return length == 0;
    // "marker3.level" -> index 2 of the list named, field "level".
    auto entry = [](const std::string& key, const char* list, size_t count, size_t* index, std::string* field) {
        const size_t n = std::char_traits<char>::length(list);
        if (key.compare(0, n, list) != 0) return false;
        size_t dot = key.find('.', n);
        int64_t i = 0;
        if (dot == std::string::npos || dot == n || dot - n > 3 || !StatusNumber(key.substr(n, dot - n), &i) ||
            i < 1 || static_cast<size_t>(i) > count)
            return false;
        *index = static_cast<size_t>(i - 1);
        *field = key.substr(dot + 1);
        return true;
    };
    auto count = [](int64_t n, size_t most) {
        return n < 0 ? size_t(0) : n > static_cast<int64_t>(most) ? most : static_cast<size_t>(n);
    };
    size_t pos = 0;
    std::string key, raw;
    while (NextRawStatusPair(text, length, &pos, &key, &raw)) {
        const std::string value = DecodeStatusValue(raw.data(), raw.size());
        int64_t number = 0;
        const bool isNumber = StatusNumber(value, &number);
        size_t i = 0;
        std::string field;
        if (key == "state") {
            out->state = value;
        } else if (key == "reasons") {
            // Commas inside a reason are escaped, so the raw text splits at its commas.
            out->reasons.clear();
            size_t at = 0;
            for (;;) {
                size_t comma = raw.find(',', at);
                if (comma == std::string::npos) comma = raw.size();
                out->reasons.push_back(DecodeStatusValue(raw.data() + at, comma - at));
                if (comma == raw.size()) break;
                at = comma + 1;
            }
        } else if (key == "severity") {
            out->severity = value;
        } else if (key == "message") {
            out->message = value;
        } else if (key == "model") {
            out->model = value;
        } else if (key == "location") {
            out->location = value;
        } else if (key == "info") {
            out->info = value;
        } else if (key == "uuid") {
            out->uuid = value;
        } else if (key == "accepting" && isNumber) {
            out->accepting = number;
        } else if (key == "jobs" && isNumber) {
            out->jobs = number;
        } else if (key == "changed" && isNumber) {
            out->changed = number;
        } else if (key == "uptime" && isNumber) {
            out->uptime = number;
        } else if (key == "markers" && isNumber) {
            out->markers.assign(count(number, kMaxMarkers), StatusMarker());
        } else if (key == "alerts" && isNumber) {
            out->alerts.assign(count(number, kMaxAlerts), StatusAlert());
        } else if (entry(key, "marker", out->markers.size(), &i, &field)) {
            StatusMarker& m = out->markers[i];
            if (field == "name") m.name = value;
            else if (field == "type") m.type = value;
            else if (field == "color") m.color = value;
            else if (field == "level" && isNumber) m.level = number;
            else if (field == "low" && isNumber) m.low = number;
            else if (field == "high" && isNumber) m.high = number;
        } else if (entry(key, "alert", out->alerts.size(), &i, &field)) {
            StatusAlert& a = out->alerts[i];
            if (field == "code") a.code = value;
            else if (field == "severity") a.severity = value;
            else if (field == "group") a.group = value;
            else if (field == "description") a.description = value;
        }
    }
    return pos == length;
}

// ---------------------------------------------------------------- send
//
// Before a printer's first Print-Job the provider asks it once for
// "document-format-supported" and "printer-is-accepting-jobs" (asked again
// after a send that failed). The document goes in the mapping's format when
// the printer lists it (or lists none), else as application/octet-stream
// when the printer lists that, else in the mapping's format all the same. A
// printer that is not accepting jobs is not sent the document.
//
// After the Print-Job the job is followed with Get-Job-Attributes, every
// kFollowStepMs, until it ends (canceled, aborted, completed) or the mapping's
// jobfollow= time has passed (0: not followed); the notification comes then.
//
// The notification's result code says what became of the send:
//
//   kJobTaken (16)       the printer took the job
//   0x0400 and above     the printer refused it: the code is its IPP status,
//                        for instance 0x040A client-error-document-format-
//                        not-supported, 0x0506 server-error-not-accepting-jobs
//                        (also when the printer said beforehand that it takes
//                        none). A busy printer is a provider error (-10).
//
// Both carry these bytes. The first kJobReplySize, four 32-bit little-endian
// words, mean what they always have:
//
//   0  job id       the printer's "job-id" (0 when it sent none or refused)
//   4  job state    the last "job-state" known: 3 pending, 4 held,
//                   5 processing, 6 stopped, 7 canceled, 8 aborted,
//                   9 completed (0 when none)
//   8  IPP status   status-code of the Print-Job response (0x0000 ok,
//                   0x0001 ok with attributes ignored or substituted, ...;
//                   the refusal's status)
//   12 bytes sent   bytes of the document that went to the printer
//
// What follows is versioned: a module reads on only when the version word is
// there and at least the version it knows, and finds later versions' fields
// after these.
//
//   16 version      kJobReplyVersion (1)
//   20 impressions  "job-impressions-completed", kNoImpressions when unknown
//   24 followed     a FollowEnd: how the following ended
//   28 reasons      bytes of the reasons text (16 bits), then at 30 bytes of
//                   the message text (16 bits)
//   32 the reasons text: "job-state-reasons" keywords separated by ',', as
//      in status; then the message text: the printer's "status-message"
//      (of the refusal, or of the Print-Job). Escaped and cut as status
//      values are, so at most kMaxReasons and kMaxValue bytes each.
constexpr size_t kJobReplySize = 16;
constexpr size_t kJobReplyV1Size = 32;
constexpr uint32_t kJobReplyVersion = 1;
constexpr uint32_t kNoImpressions = 0xFFFFFFFFu;
constexpr int32_t kJobTaken = 16;
constexpr int32_t kFirstRefusal = 0x0400;
constexpr uint32_t kFollowStepMs = 500;

enum FollowEnd : uint32_t {
    kNotFollowed = 0,  // refused, following off, or no job id
    kJobEnded = 1,     // the job reached 7, 8 or 9
    kBoundPassed = 2,  // jobfollow= passed first
    kFollowLost = 3,   // the printer stopped answering about the job
};

struct JobReply {
    uint32_t jobId = 0;
    uint32_t jobState = 0;
    uint32_t ippStatus = 0;
    uint32_t bytesSent = 0;
    uint32_t version = 0;  // 0: only the first four words were there
    uint32_t impressions = kNoImpressions;
    uint32_t followed = kNotFollowed;
    std::string reasons;   // as sent, escaped
    std::string message;   // decoded
};

// True when the first four words are there; the rest is read when its
// version and lengths fit the bytes given.
inline bool DecodeJobReply(const unsigned char* bytes, size_t length, JobReply* out) {
    if (!bytes || !out || length < kJobReplySize) return false;
    auto word = [bytes](size_t at) { return ekq::GetU32(bytes + at); };
    *out = JobReply();
    out->jobId = word(0);
    out->jobState = word(4);
    out->ippStatus = word(8);
    out->bytesSent = word(12);
    if (length < kJobReplyV1Size || word(16) < 1) return true;
    const size_t reasons = static_cast<size_t>(bytes[28] | bytes[29] << 8);
    const size_t message = static_cast<size_t>(bytes[30] | bytes[31] << 8);
    if (reasons + message > length - kJobReplyV1Size) return true;
    out->version = word(16);
    out->impressions = word(20);
    out->followed = word(24);
    const char* texts = reinterpret_cast<const char*>(bytes + kJobReplyV1Size);
    out->reasons.assign(texts, reasons);
    // The message decodes as a status value does.
    std::string pair = "m=" + std::string(texts + reasons, message) + ";";
    size_t pos = 0;
    std::string key;
    if (!NextStatusPair(pair.data(), pair.size(), &pos, &key, &out->message)) out->message.clear();
    return true;
}

// The name RFC 8011 gives an IPP status code, or nullptr for one it does not
// name.
inline const char* IppStatusName(uint32_t status) {
    switch (status) {
    case 0x0000: return "successful-ok";
    case 0x0001: return "successful-ok-ignored-or-substituted-attributes";
    case 0x0002: return "successful-ok-conflicting-attributes";
    case 0x0400: return "client-error-bad-request";
    case 0x0401: return "client-error-forbidden";
    case 0x0402: return "client-error-not-authenticated";
    case 0x0403: return "client-error-not-authorized";
    case 0x0404: return "client-error-not-possible";
    case 0x0405: return "client-error-timeout";
    case 0x0406: return "client-error-not-found";
    case 0x0407: return "client-error-gone";
    case 0x0408: return "client-error-request-entity-too-large";
    case 0x0409: return "client-error-request-value-too-long";
    case 0x040A: return "client-error-document-format-not-supported";
    case 0x040B: return "client-error-attributes-or-values-not-supported";
    case 0x040C: return "client-error-uri-scheme-not-supported";
    case 0x040D: return "client-error-charset-not-supported";
    case 0x040E: return "client-error-conflicting-attributes";
    case 0x040F: return "client-error-compression-not-supported";
    case 0x0410: return "client-error-compression-error";
    case 0x0411: return "client-error-document-format-error";
    case 0x0412: return "client-error-document-access-error";
    case 0x0500: return "server-error-internal-error";
    case 0x0501: return "server-error-operation-not-supported";
    case 0x0502: return "server-error-service-unavailable";
    case 0x0503: return "server-error-version-not-supported";
    case 0x0504: return "server-error-device-error";
    case 0x0505: return "server-error-temporary-error";
    case 0x0506: return "server-error-not-accepting-jobs";
    case 0x0507: return "server-error-busy";
    case 0x0508: return "server-error-job-canceled";
    case 0x0509: return "server-error-multiple-document-jobs-not-supported";
    }
    return nullptr;
}

// ---------------------------------------------------------------- results
//
// Provider results and the codes the device turns them into:
//
//   -1  no URL for this printer name, or the address is not a usable URL
//                                        0xFF010002 INVALID_PRINTER
//   -2  the printer cannot be reached: no connection within the connect
//       time-out, refused, host not found; for TLS, no session: the
//       handshake failed or did not end within the connect time-out, the
//       printer answered in plain HTTP or not in TLS, or offered less than
//       TLS 1.2                          0xFF020001 NO_CONNECT_INFO
//   -2  (kNotTrusted) TLS (also after a switch to it): the printer's
//       certificate neither chains to a trusted root for the URL's host nor
//       is pinned; traced as
//       "certificate not trusted: <what is wrong>; its SHA-256 <fingerprint>
//       is not pinned for this printer" (or "matches none of this printer's
//       pins")                           0xFF020001 NO_CONNECT_INFO
//   -3  the printer answered a status or device id request with an IPP
//       error status, or any request with an HTTP status other than 200
//       (after following one redirect to the same host, and switching to
//       TLS once when it answered 426)  0xFF010003 PRINTER_ERROR
//   -9  the connection broke or timed out after it was made, the request's
//       time-out passed while it waited for its printer's other requests,
//       or the answer was not valid HTTP or IPP, was cut short or too large
//       (1 MiB); a Print-Job whose kept connection broke before any answer
//       (it is not sent again); for
//       TLS also a record that does not decrypt or is longer than TLS
//       allows, a request to renegotiate, or a connection closed without
//       close_notify before the answer's end
//                                        0xFF030001 PORT_ERROR
//   -10 the printer is busy (server-error-busy, service unavailable, HTTP 503)
//                                        0xFF030002 PORT_ERROR_2
//   -8  the provider has too many requests outstanding (kMaxOutstanding);
//       refused at once                  0xF0010002 PROVIDER_ERROR_8
//   -4  invalid arguments (null pointers, negative length, data over 64 MiB)
//   -7  out of memory or no worker thread
//                                        0xF0010001 PROVIDER_ERROR
enum Result : int32_t {
    kUnknownPrinter = -1,
    kNotReachable = -2,
    kNotTrusted = -2,  // the printer's TLS certificate is not trusted: the same code, its own trace
    kIppError = -3,
    kBadArguments = -4,
    kNoResources = -7,
    kTooManyRequests = -8,
    kPortError = -9,
    kBusy = -10,
};
constexpr unsigned kMaxOutstanding = 64;

}  // namespace kqpipp
