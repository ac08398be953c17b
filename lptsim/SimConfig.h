// The simulated printers and provider values, and the text that sets them.
//
// Configuration text, one setting a line:
//   # comment                  blank lines and lines starting with '#' are skipped
//   addresssize=64             provider values, before the first printer:
//   channelcapacity=8            bytes of a port address buffer, most channel
//   entryresult=0                entries per connection query, and what
//                                KQPGetProviderInfo returns (non-zero: failure)
//   [LPT Printer A]            starts a printer; the name is what GetConnectInfo
//                                matches (without letter case) after "DODevi:"
//   address=LPT1               port address (required; matched without case)
//   deviceid=MFG:ZSim;MDL:A;   device id string, replied byte for byte
//   channels=1/0x102/3 2/0/0   channel/mode/extra entries, blank separated,
//                                decimal or 0x hex
//   status=18 00 01            status bytes in hex, blank separated
// Keys and section names are trimmed of surrounding blanks; keys ignore case.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct SimChannel {
    uint32_t channel = 0;
    uint16_t mode = 0;
    uint16_t extra = 0;
};

struct SimPrinter {
    std::string name;
    std::string address;
    std::string deviceId;
    std::vector<SimChannel> channels;
    std::vector<uint8_t> status;
};

struct SimSettings {
    int32_t addressSize = 64;
    int32_t channelCapacity = 8;
    int32_t entryResult = 0;
    std::vector<SimPrinter> printers;
};

// Two printers on LPT1 and LPT2, used when no configuration is named.
SimSettings DefaultSimSettings();

// Applies one configuration line; a printer section stays open across calls
// (inPrinter tells whether keys go to the last printer). False and a reason
// for a line that is not understood; nothing is changed then.
bool ApplyConfigLine(SimSettings& settings, bool& inPrinter, const std::string& line, std::string& error);

// Parses a whole configuration text; false with "line N: reason" on the first
// bad line, or when a printer has no address.
bool ParseSimConfig(const std::string& text, SimSettings& settings, std::string& error);

// Small parsing helpers shared with the command language.
bool ParseInt(const std::string& text, int64_t& value);           // decimal, -decimal or 0x hex
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& bytes);  // "0a ff 10"
std::string Trim(const std::string& text);
bool EqualNoCase(const std::string& a, const std::string& b);
