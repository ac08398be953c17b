// The simulated printers and provider values, and the TOML file that sets
// them. No system calls.
//
//   [provider]                      optional; the values below are the defaults
//   address_size = 64               bytes of a port address buffer, 1 to 4096
//   channel_capacity = 8            most channel entries per connection query, 0 to 1024
//   entry_result = 0                what KQPGetProviderInfo returns (non-zero: it fails)
//
//   [[printer]]                     one table per printer
//   name = "Kitchen Printer"        required; what GetConnectInfo matches (any case)
//   address = "LPT3"                required; port address (matched in any case)
//   device_id = "MFG:...;"          optional text, replied byte for byte
//   channels = [ { channel = 1, mode = 0x102, extra = 3 } ]
//                                   optional; channel 0 to 0xFFFFFFFF, mode and
//                                   extra 0 to 0xFFFF (default 0)
//   status = [0x18, 0x00]           optional status bytes, each 0 to 255
//
// Nothing else is allowed: an unknown key is a mistake, not a comment.
#pragma once
#include "SimText.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kqsim {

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

// Parses a whole configuration. False with "<source>:<line>: <problem>" for
// the first mistake in the file; settings are left alone then.
bool ParseSimConfig(const std::string& text, const std::string& source, SimSettings& settings, std::string& error);

// The command language's "set <key> <value>": addresssize, channelcapacity
// or entryresult, within the ranges above.
bool SetProviderValue(SimSettings& settings, const std::string& key, int64_t value, std::string& error);

// The command language's "printer <address> <name>": a printer with no
// device id, channels or status.
bool AddPrinter(SimSettings& settings, const std::string& name, const std::string& address, std::string& error);

}  // namespace kqsim
