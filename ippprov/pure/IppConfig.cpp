/*
 * Turns the text of the mapping file into a Settings value, or names the first line it cannot
 * accept. ParseConfig goes through the text line by line: keys before the first [name] header set
 * the time-outs, and keys after a header fill that printer's entry. Everything is built in a local
 * Settings and copied to the caller at the very end, so a failed parse leaves the caller's
 * settings as they were. Settings::Find also serves the parser's check for duplicates, so two
 * names that differ only in letter case count as one printer.
 */
#include "IppConfig.h"

#include "AsciiCase.h"
#include "KQPIPP.h"

namespace kqipp {

namespace {

constexpr uint32_t kMaxTimeoutMs = 600000;
constexpr size_t kMaxPrinterName = 255;
constexpr size_t kMaxPrinters = 1024;

using kq::EqualNoCase;

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

bool ParseMs(const std::string& text, uint32_t* out, uint32_t least = 1) {
    // Six digits at most keep v at 999999 or less, so it cannot overflow before the range check. A
    // longer text is refused even when its value is small, as 0000100 is.
    if (text.empty() || text.size() > 6) return false;
    uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v < least || v > kMaxTimeoutMs) return false;
    *out = v;
    return true;
}

bool Fail(std::string* error, size_t line, const std::string& why) {
    *error = "line " + std::to_string(line) + ": " + why;
    return false;
}

}  // namespace

const PrinterEntry* Settings::Find(const std::string& name) const {
    for (const PrinterEntry& p : printers)
        if (EqualNoCase(p.name, name)) return &p;
    return nullptr;
}

bool ValidFormat(const std::string& format) {
    if (format.empty() || format.size() > kMaxFormat) return false;
    size_t slash = format.find('/');
    if (slash == 0 || slash == std::string::npos || slash + 1 >= format.size()) return false;
    // Bytes from 0x80 up are refused whether char is signed (they are negative, so below 0x20) or
    // unsigned (they are above 0x7F).
    for (char c : format)
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
    return true;
}

bool ParseConfig(const std::string& text, Settings* out, std::string* error) {
    Settings s;
    PrinterEntry* printer = nullptr;
    size_t lineNo = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        ++lineNo;
        if (line.empty() || line[0] == '#') continue;
        for (char c : line)
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return Fail(error, lineNo, "control character");
        if (line[0] == '[') {
            // A lone '[' fails here, being its own last character, so size() - 2 below cannot
            // wrap. "[]" gets through and is refused as an empty name.
            if (line.back() != ']') return Fail(error, lineNo, "section without ']'");
            std::string name = Trim(line.substr(1, line.size() - 2));
            if (name.empty() || name.size() > kMaxPrinterName) return Fail(error, lineNo, "bad printer name");
            if (s.Find(name)) return Fail(error, lineNo, "printer " + name + " given twice");
            if (s.printers.size() >= kMaxPrinters) return Fail(error, lineNo, "too many printers");
            s.printers.push_back(PrinterEntry());
            // push_back may move the entries, so the pointer is taken afresh after each one. It
            // stays good until the next header adds a printer.
            printer = &s.printers.back();
            printer->name = name;
            continue;
        }
        // The first '=' splits the line, so a value may hold more of them, as a URL ending in ?a=b
        // does.
        size_t eq = line.find('=');
        if (eq == std::string::npos) return Fail(error, lineNo, "expected key=value");
        std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        if (!printer) {
            uint32_t* target = EqualNoCase(key, "connecttimeout")   ? &s.connectTimeoutMs
                               : EqualNoCase(key, "iotimeout")      ? &s.ioTimeoutMs
                               : EqualNoCase(key, "requesttimeout") ? &s.requestTimeoutMs
                               : EqualNoCase(key, "statustimeout")  ? &s.statusTimeoutMs
                                                                    : nullptr;
            // These two accept 0, which turns their feature off, so they are kept apart from the
            // time-outs, where 0 is refused.
            uint32_t* span = EqualNoCase(key, "keepalive") ? &s.keepAliveMs
                             : EqualNoCase(key, "jobfollow") ? &s.jobFollowMs
                                                             : nullptr;
            if (span) {
                if (!ParseMs(value, span, 0)) return Fail(error, lineNo, key + " must be 0 to 600000 ms");
                continue;
            }
            if (!target) return Fail(error, lineNo, "unknown setting " + key);
            if (!ParseMs(value, target)) return Fail(error, lineNo, "time-out must be 1 to 600000 ms");
        } else if (EqualNoCase(key, "uri")) {
            if (value.empty() || value.size() > kqpipp::kMaxUri) return Fail(error, lineNo, "bad uri");
            printer->uri = value;
        } else if (EqualNoCase(key, "format")) {
            if (!ValidFormat(value)) return Fail(error, lineNo, "bad document format");
            printer->format = value;
        } else if (EqualNoCase(key, "certsha256")) {
            // A repeated certsha256 adds another pin, up to kMaxPins, whereas a repeated uri or
            // format replaces the earlier one.
            Fingerprint pin;
            if (!ParseFingerprint(value, &pin))
                return Fail(error, lineNo, "certsha256 must be 64 hex digits, the pairs separated by ':', by blanks or not at all");
            if (printer->pins.size() >= kMaxPins) return Fail(error, lineNo, "too many certsha256 pins");
            printer->pins.push_back(pin);
        } else {
            return Fail(error, lineNo, "unknown printer key " + key);
        }
    }
    *out = s;
    return true;
}

}  // namespace kqipp
