// Command line of kqclient: which command, against which printer, how to
// print the answers and how long to wait for them.
#pragma once
#include <cstdint>
#include <string>

namespace kqclient {

enum class Command { None, Resolve, DeviceId, Channels, Status, Send };

struct Options {
    Command command = Command::None;
    std::string printer;        // printer name (resolve: the plain name, or the whole composite with --raw)
    bool json = false;
    unsigned timeoutMs = 5000;  // for each answer
    std::string device = "LocalDevice";
    std::string ownName;        // own communicator name; empty: "kqclient-<pid>"
    uint32_t resolveMode = 0;   // resolve: 1 name only, else name and connection info
    bool raw = false;           // resolve: printer is the composite name as it stands
    std::string embedded;       // resolve: embedded name of the composite form
    uint32_t argument = 0;      // status and send argument
    uint32_t sendId = 1;
    std::string payload;        // send: bytes to send
};

// Fills options from argv; false with a message in error (or with help set
// for --help).
bool ParseOptions(int argc, char** argv, Options* options, std::string* error, bool* help);

const char* Usage();

const char* CommandWord(Command command);

}  // namespace kqclient
