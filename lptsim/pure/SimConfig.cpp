/*
 * Builds simulator settings from TOML text and makes single changes to existing settings.
 * ParseSimConfig has toml++ parse the text, then walks the tables through the Read functions,
 * which check types and ranges and add what is wrong to one shared Problems list instead of
 * stopping. Provider values are read before printers because the address check needs the address
 * size. The caller's settings are replaced only when that list stays empty. SetProviderValue and
 * AddPrinter change one thing in place and give their own reason on refusal.
 */
#include "SimConfig.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace kqsim {

namespace {

// Compared with the size in bytes, so a UTF-8 name with non-ASCII letters reaches the limit
// sooner.
constexpr size_t kMaxPrinterName = 255;

// Problems are gathered with their lines and the first in the file is told:
// the parsed tables keep their keys sorted, not in file order.
class Problems {
public:
    void Add(const toml::source_region& where, const std::string& what) {
        m_list.emplace_back(where.begin.line, what);
    }
    bool Any() const { return !m_list.empty(); }
    size_t Count() const { return m_list.size(); }
    std::string First(const std::string& source) const {
        auto first = std::min_element(m_list.begin(), m_list.end(),
                                      [](const auto& a, const auto& b) { return a.first < b.first; });
        return source + ":" + std::to_string(first->first) + ": " + first->second;
    }

private:
    std::vector<std::pair<uint32_t, std::string>> m_list;
};

// Texts from the file go into messages for a terminal: no control characters.
std::string Quoted(std::string_view s) {
    std::string out = "'";
    // The cast keeps bytes from 0x80 up, and with them UTF-8 letters, from counting as control
    // characters where char is signed.
    for (char c : s) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    return out + "'";
}

// An integer within [low, high], or a problem.
template <class T>
bool Integer(const toml::node& node, const std::string& name, int64_t low, int64_t high, T& out, Problems& problems) {
    // value_exact does not convert, so 1.0 or true is refused rather than read as 1.
    std::optional<int64_t> v = node.value_exact<int64_t>();
    if (!v) {
        problems.Add(node.source(), name + " must be an integer");
        return false;
    }
    if (*v < low || *v > high) {
        problems.Add(node.source(), name + " " + std::to_string(*v) + " is outside " + std::to_string(low) + " to " +
                                        std::to_string(high));
        return false;
    }
    // The cast itself checks nothing: callers must pass limits that fit T.
    out = static_cast<T>(*v);
    return true;
}

bool Text(const toml::node& node, const std::string& name, std::string& out, Problems& problems) {
    std::optional<std::string> v = node.value_exact<std::string>();
    if (!v) {
        problems.Add(node.source(), name + " must be a string");
        return false;
    }
    out = *v;
    return true;
}

// Keys left out keep the values SimSettings starts with. Unlike in SetProviderValue, letter case
// counts here and the names have underscores.
void ReadProvider(const toml::node& node, SimSettings& s, Problems& problems) {
    const toml::table* table = node.as_table();
    if (!table) {
        problems.Add(node.source(), "provider must be a table ([provider])");
        return;
    }
    for (auto&& [key, value] : *table) {
        if (key == "address_size")
            Integer(value, "address_size", 1, 4096, s.addressSize, problems);
        else if (key == "channel_capacity")
            Integer(value, "channel_capacity", 0, 1024, s.channelCapacity, problems);
        else if (key == "entry_result")
            Integer(value, "entry_result", INT32_MIN, INT32_MAX, s.entryResult, problems);
        else
            problems.Add(key.source(), "unknown key " + Quoted(key.str()) +
                                           " in [provider] (address_size, channel_capacity, entry_result)");
    }
}

void ReadChannels(const toml::node& node, std::vector<SimChannel>& out, Problems& problems) {
    const toml::array* list = node.as_array();
    if (!list) {
        problems.Add(node.source(), "channels must be a list of { channel, mode, extra } tables");
        return;
    }
    for (const toml::node& item : *list) {
        const toml::table* entry = item.as_table();
        if (!entry) {
            problems.Add(item.source(), "a channel must be a table { channel = N, mode = N, extra = N }");
            continue;
        }
        SimChannel c;
        bool haveChannel = false;
        for (auto&& [key, value] : *entry) {
            if (key == "channel") {
                // Set before the value is checked, so a channel number of the wrong type or range
                // gives one problem and not the missing-key one as well.
                haveChannel = true;
                Integer(value, "channel", 0, 0xFFFFFFFFll, c.channel, problems);
            }
            else if (key == "mode")
                Integer(value, "mode", 0, 0xFFFF, c.mode, problems);
            else if (key == "extra")
                Integer(value, "extra", 0, 0xFFFF, c.extra, problems);
            else
                problems.Add(key.source(), "unknown key " + Quoted(key.str()) + " in a channel (channel, mode, extra)");
        }
        if (!haveChannel) problems.Add(item.source(), "a channel needs its channel number");
        // A faulty entry is added too; a single problem is enough for ParseSimConfig to discard
        // the whole result.
        out.push_back(c);
    }
}

void ReadStatus(const toml::node& node, std::vector<uint8_t>& out, Problems& problems) {
    const toml::array* list = node.as_array();
    if (!list) {
        problems.Add(node.source(), "status must be a list of bytes, for instance [0x18, 0x00]");
        return;
    }
    for (const toml::node& item : *list) {
        uint8_t b = 0;
        if (Integer(item, "a status byte", 0, 255, b, problems)) out.push_back(b);
    }
}

void ReadPrinter(const toml::node& node, const SimSettings& s, SimPrinter& p, Problems& problems) {
    const toml::table* table = node.as_table();
    if (!table) {
        problems.Add(node.source(), "printer must be a list of tables ([[printer]])");
        return;
    }
    bool haveName = false, haveAddress = false;
    // Remembered so that only this printer's problems, not those of earlier ones, suppress the
    // missing-key checks at the end.
    const size_t before = problems.Count();
    for (auto&& [key, value] : *table) {
        if (key == "name") {
            haveName = Text(value, "name", p.name, problems);
            if (haveName && (p.name.empty() || p.name.size() > kMaxPrinterName))
                problems.Add(value.source(), "name must have 1 to 255 characters");
        } else if (key == "address") {
            haveAddress = Text(value, "address", p.address, problems);
            if (haveAddress && p.address.empty()) problems.Add(value.source(), "address must not be empty");
            // The terminator takes one byte of the buffer: with address_size 64, an address of 63
            // bytes fits and one of 64 is refused.
            if (haveAddress && p.address.size() >= static_cast<size_t>(s.addressSize))
                problems.Add(value.source(), "address " + Quoted(p.address) + " does not fit address_size " +
                                                 std::to_string(s.addressSize) + " with its terminator");
        } else if (key == "device_id") {
            Text(value, "device_id", p.deviceId, problems);
        } else if (key == "channels") {
            ReadChannels(value, p.channels, problems);
        } else if (key == "status") {
            ReadStatus(value, p.status, problems);
        } else {
            problems.Add(key.source(), "unknown key " + Quoted(key.str()) +
                                           " in [[printer]] (name, address, device_id, channels, status)");
        }
    }
    // A misspelt or mistyped key is the better report than the key it leaves missing.
    if (problems.Count() != before) return;
    if (!haveName) problems.Add(node.source(), "[[printer]] needs a name");
    if (!haveAddress) problems.Add(node.source(), "[[printer]] needs an address");
}

} // namespace

// Provider values stay as SimSettings starts them. The printers differ in channel count (2 and 1)
// and in status length (4 and 2 bytes), so a mix-up between them shows in the replies. The braces
// hold channel, mode and extra, in that order.
SimSettings DefaultSimSettings() {
    SimSettings s;
    SimPrinter a;
    a.name = "LPT Printer A";
    a.address = "LPT1";
    a.deviceId = "MFG:ZSim;MDL:LPT Printer A;CMD:SIMTEXT,SIMRASTER;CLS:PRINTER;";
    a.channels = {{1, 0x0102, 0x0001}, {2, 0x0000, 0x0000}};
    a.status = {0x18, 0x00, 0x00, 0x00};
    SimPrinter b;
    b.name = "LPT Printer B";
    b.address = "LPT2";
    b.deviceId = "MFG:ZSim;MDL:LPT Printer B;CMD:SIMLINE;CLS:PRINTER;";
    b.channels = {{1, 0x0001, 0xFFFF}};
    b.status = {0x10, 0x01};
    s.printers.push_back(a);
    s.printers.push_back(b);
    return s;
}

bool ParseSimConfig(const std::string& text, const std::string& source, SimSettings& settings, std::string& error) {
    // Relies on toml++ with exceptions turned off: only then does parse return a result that can
    // hold an error. With them on, it throws and returns a plain table.
    toml::parse_result parsed = toml::parse(std::string_view(text), std::string_view(source));
    if (!parsed) {
        const toml::parse_error& e = parsed.error();
        error = source + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
        return false;
    }
    const toml::table& root = parsed.table();
    SimSettings s;
    s.printers.clear();
    Problems problems;
    // The provider values first: a printer's address is checked against them.
    if (const toml::node* provider = root.get("provider")) ReadProvider(*provider, s, problems);
    for (auto&& [key, value] : root) {
        // Already read above; without this skip it would be reported as an unknown key.
        if (key == "provider") continue;
        if (key != "printer") {
            problems.Add(key.source(), "unknown key " + Quoted(key.str()) + " (provider, printer)");
            continue;
        }
        const toml::array* list = value.as_array();
        if (!list) {
            problems.Add(value.source(), "printer must be a list of tables ([[printer]])");
            continue;
        }
        for (const toml::node& item : *list) {
            SimPrinter p;
            ReadPrinter(item, s, p, problems);
            // Compares with the printers before this one. An empty name is left out, since such an
            // entry has at least one problem already.
            for (const SimPrinter& other : s.printers)
                if (!p.name.empty() && EqualNoCase(other.name, p.name))
                    problems.Add(item.source(), "printer " + Quoted(p.name) + " is named twice");
            // Added even when it has problems, so that a later printer of the same name is still
            // noticed.
            s.printers.push_back(p);
        }
    }
    // A text without any printer passes and gives an empty list; the default printers are not
    // filled in.
    if (problems.Any()) {
        error = problems.First(source);
        return false;
    }
    settings = s;
    return true;
}

// The value arrives as 64 bits so that the range check comes before the narrowing. For
// addresssize, 5000 is refused with "addresssize takes 1 to 4096" and the setting keeps its value.
bool SetProviderValue(SimSettings& settings, const std::string& key, int64_t value, std::string& error) {
    struct Range {
        const char* name;
        int64_t low, high;
        // A pointer to member lets one loop serve every row; a field listed in the table must be
        // an int32_t.
        int32_t SimSettings::*field;
    };
    static const Range ranges[] = {
        {"addresssize", 1, 4096, &SimSettings::addressSize},
        {"channelcapacity", 0, 1024, &SimSettings::channelCapacity},
        {"entryresult", INT32_MIN, INT32_MAX, &SimSettings::entryResult},
    };
    for (const Range& r : ranges) {
        if (!EqualNoCase(key, r.name)) continue;
        if (value < r.low || value > r.high) {
            error = std::string(r.name) + " takes " + std::to_string(r.low) + " to " + std::to_string(r.high);
            return false;
        }
        settings.*r.field = static_cast<int32_t>(value);
        return true;
    }
    error = "unknown key '" + key + "' (addresssize, channelcapacity, entryresult)";
    return false;
}

// The name comes before the address, and as both are strings, a call with them swapped still
// compiles. Nothing is added when a check fails.
bool AddPrinter(SimSettings& settings, const std::string& name, const std::string& address, std::string& error) {
    if (name.empty() || name.size() > kMaxPrinterName) {
        error = "a printer name has 1 to 255 characters";
        return false;
    }
    if (address.empty()) {
        error = "empty address";
        return false;
    }
    for (const SimPrinter& p : settings.printers)
        if (EqualNoCase(p.name, name)) {
            error = "printer named twice";
            return false;
        }
    SimPrinter p;
    p.name = name;
    p.address = address;
    settings.printers.push_back(p);
    return true;
}

}  // namespace kqsim
