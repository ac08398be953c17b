/*
 * Turns line-based configuration text into simulator settings. ParseSimConfig hands the text line
 * by line to ApplyConfigLine, which opens a printer section or stores one key, using the small
 * parsers for the values. Whether a key goes to the provider values or to the last printer depends
 * on inPrinter and the printer list, so provider keys have to come before the first section. The
 * parsers write their output only on success, so a refused line leaves earlier settings as they
 * were.
 */
#include "SimConfig.h"

#include <cctype>
#include <sstream>

namespace {

// std::tolower is undefined for negative values other than EOF, hence the step through unsigned
// char for bytes from 0x80 up.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Each item needs exactly three numbers: "1/0x102/3" gives channel 1, mode 258, extra 3. "1/2/3/4"
// fails because "3/4" is left for ParseInt. Empty text is accepted and gives no channels.
bool ParseChannels(const std::string& text, std::vector<SimChannel>& out) {
    std::istringstream in(text);
    std::string item;
    std::vector<SimChannel> channels;
    while (in >> item) {
        size_t a = item.find('/');
        size_t b = a == std::string::npos ? a : item.find('/', a + 1);
        if (b == std::string::npos) return false;
        int64_t ch, mode, extra;
        if (!ParseInt(item.substr(0, a), ch) || !ParseInt(item.substr(a + 1, b - a - 1), mode) ||
            !ParseInt(item.substr(b + 1), extra))
            return false;
        if (ch < 0 || ch > 0xFFFFFFFFll || mode < 0 || mode > 0xFFFF || extra < 0 || extra > 0xFFFF) return false;
        SimChannel c;
        c.channel = static_cast<uint32_t>(ch);
        c.mode = static_cast<uint16_t>(mode);
        c.extra = static_cast<uint16_t>(extra);
        channels.push_back(c);
    }
    out.swap(channels);
    return true;
}

// The range is checked on the 64-bit value before narrowing, so 0xFFFFFFFF is refused for a 32-bit
// field instead of turning into -1.
bool ParseSmall(const std::string& text, int32_t low, int32_t high, int32_t& out) {
    int64_t v;
    if (!ParseInt(text, v) || v < low || v > high) return false;
    out = static_cast<int32_t>(v);
    return true;
}

} // namespace

std::string Trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Takes magnitudes up to 0xFFFFFFFF with either sign, so "-0x10" gives -16; callers narrow the
// range further.
bool ParseInt(const std::string& text, int64_t& value) {
    std::string t = Trim(text);
    bool negative = false;
    size_t i = 0;
    if (i < t.size() && t[i] == '-') {
        negative = true;
        ++i;
    }
    int base = 10;
    // Something must follow the prefix: a bare "0x" stays decimal and fails at the 'x'.
    if (t.size() - i > 2 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= t.size() || t.size() - i > 16) return false;
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        int d;
        char c = Lower(t[i]);
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        v = v * base + d;
        // Checking after each digit keeps v small enough that the next multiplication cannot
        // overflow.
        if (v > 0xFFFFFFFFll) return false;
    }
    value = negative ? -v : v;
    return true;
}

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& bytes) {
    std::istringstream in(text);
    std::string item;
    std::vector<uint8_t> out;
    while (in >> item) {
        if (item.size() > 2) return false;
        int64_t v;
        // A single digit is accepted too, so "a" gives 10. A sign is not: "-1" becomes "0x-1" and
        // fails at the '-'. Two hex digits at most keep the value within a byte.
        if (!ParseInt("0x" + item, v)) return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    bytes.swap(out);
    return true;
}

SimSettings DefaultSimSettings() {
    SimSettings s;
    SimPrinter a;
    a.name = "LPT Printer A";
    a.address = "LPT1";
    a.deviceId = "MFG:ZSim;MDL:LPT Printer A;CMD:ESCPL2,BDC;CLS:PRINTER;";
    a.channels = {{1, 0x0102, 0x0001}, {2, 0x0000, 0x0000}};
    a.status = {0x18, 0x00, 0x00, 0x00};
    SimPrinter b;
    b.name = "LPT Printer B";
    b.address = "LPT2";
    b.deviceId = "MFG:ZSim;MDL:LPT Printer B;CMD:PCL;CLS:PRINTER;";
    b.channels = {{1, 0x0001, 0xFFFF}};
    b.status = {0x10, 0x01};
    s.printers.push_back(a);
    s.printers.push_back(b);
    return s;
}

bool ApplyConfigLine(SimSettings& settings, bool& inPrinter, const std::string& raw, std::string& error) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') return true;
    if (line[0] == '[') {
        // A lone "[" is refused here as well, so the line has at least two characters when 2 is
        // subtracted from its size below.
        if (line.back() != ']') {
            error = "section without ']'";
            return false;
        }
        std::string name = Trim(line.substr(1, line.size() - 2));
        if (name.empty()) {
            error = "empty printer name";
            return false;
        }
        for (const SimPrinter& p : settings.printers)
            if (EqualNoCase(p.name, name)) {
                error = "printer named twice";
                return false;
            }
        SimPrinter p;
        p.name = name;
        settings.printers.push_back(p);
        inPrinter = true;
        return true;
    }
    // Only the first '=' splits, so a value may contain more of them.
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
        error = "expected key=value";
        return false;
    }
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (!inPrinter || settings.printers.empty()) {
        if (EqualNoCase(key, "addresssize")) {
            if (ParseSmall(value, 1, 4096, settings.addressSize)) return true;
        } else if (EqualNoCase(key, "channelcapacity")) {
            if (ParseSmall(value, 0, 1024, settings.channelCapacity)) return true;
        } else if (EqualNoCase(key, "entryresult")) {
            if (ParseSmall(value, INT32_MIN, INT32_MAX, settings.entryResult)) return true;
        } else {
            error = "unknown provider key '" + key + "'";
            return false;
        }
        error = "bad value for '" + key + "'";
        return false;
    }
    SimPrinter& p = settings.printers.back();
    if (EqualNoCase(key, "address")) {
        if (value.empty()) {
            error = "empty address";
            return false;
        }
        p.address = value;
        return true;
    }
    if (EqualNoCase(key, "deviceid")) {
        p.deviceId = value;
        return true;
    }
    if (EqualNoCase(key, "channels")) {
        if (ParseChannels(value, p.channels)) return true;
        error = "bad channels (channel/mode/extra ...)";
        return false;
    }
    if (EqualNoCase(key, "status")) {
        if (ParseHexBytes(value, p.status)) return true;
        error = "bad status bytes";
        return false;
    }
    error = "unknown printer key '" + key + "'";
    return false;
}

bool ParseSimConfig(const std::string& text, SimSettings& settings, std::string& error) {
    // Lines are applied to fresh settings, so a bad one leaves the caller's untouched and a good
    // text carries nothing over from an earlier configuration.
    SimSettings s;
    bool inPrinter = false;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string why;
        if (!ApplyConfigLine(s, inPrinter, line, why)) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    // A missing address shows only at the end of the text, since the keys of a section may come in
    // any order.
    for (const SimPrinter& p : s.printers)
        if (p.address.empty()) {
            error = "printer '" + p.name + "' has no address";
            return false;
        }
    settings = s;
    return true;
}
