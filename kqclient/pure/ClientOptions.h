// Command line of kqclient: which command, against which printer, how to
// print the answers and how long to wait for them. No system calls.
#pragma once
#include "ToolArgs.h"
#include "eKQModule.h"

#include <cstdint>
#include <string>

namespace kqclient {

enum class Command { None, Resolve, DeviceId, Channels, Status, Send, Printers };

enum class PayloadSource { None, Text, Hex, File };

struct Options {
    Command command = Command::None;
    std::string printer;        // printer name (resolve: the plain name, or the whole composite with --raw)
    bool json = false;
    unsigned timeoutMs = 5000;  // for each answer
    std::string device = ekq::kDeviceName;
    std::string ownName;        // own communicator name; empty: "kqclient-<pid>"
    uint32_t resolveMode = 0;   // resolve: 1 name only, else name and connection info
    bool raw = false;           // resolve: printer is the composite name as it stands
    std::string embedded;       // resolve: embedded name of the composite form
    uint32_t argument = 0;      // status and send argument
    uint32_t sendId = 1;
    PayloadSource source = PayloadSource::None;
    std::string payload;        // send: bytes to send (--text, --hex)
    std::string dataFile;       // send --data-file: path, or "-" for standard input
};

using ParseOutcome = kq::ParseOutcome;

// Fills options from the arguments (argv[0] is the program). "/?" asks for
// help as "--help" does, "-V" for the version.
ParseOutcome ParseOptions(int argc, const char* const* argv, Options* options);

// Whether --json stands among the options, for reporting a usage error in
// the form the caller asked for even when parsing stopped before it.
bool WantsJson(int argc, const char* const* argv);

const char* CommandWord(Command command);

// Decimal or 0x hexadecimal, no sign, within [low, high].
bool ParseNumber(const std::string& text, uint64_t low, uint64_t high, uint32_t* value);

// "1b 40", "1b:40", "1B-40" or "1b40" into bytes; false for anything else or no bytes.
bool ParseHexBytes(const std::string& text, std::string* bytes);

}  // namespace kqclient
