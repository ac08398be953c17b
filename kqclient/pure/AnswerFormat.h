// What one kqclient run got back, and how it is shown: for a person, or as
// one JSON object, both in UTF-8. No system calls: names (the printer's, the
// device's, errors) are in the ANSI code page, and the caller supplies their
// conversion to UTF-8; texts the provider answered are UTF-8 when they are
// well-formed UTF-8 (the IPP provider's), ANSI otherwise.
#pragma once
#include "ClientOptions.h"

#include <cstdint>
#include <string>

namespace kqclient {

enum class State {
    Answered,     // every answer expected has arrived
    Timeout,      // an answer did not come in time
    Undelivered,  // the request did not reach the device's mailbox
    LocalError,   // this side failed (own communicator, data file, ...)
    Interrupted,  // Ctrl+C (or Ctrl+Break) while waiting
};

struct Outcome {
    Command command = Command::None;
    std::string printer;
    std::string device;
    State state = State::Answered;
    int deliveryStatus = 0;  // SendResult status of the request
    std::string error;       // LocalError: what failed

    bool haveResponse = false;
    bool refusal = false;  // the 4-byte short-data refusal
    uint32_t commandType = 0;
    uint32_t returnCode = 0;
    std::string result;  // response result bytes

    bool expectNotification = false;  // an accepted send
    bool haveNotification = false;
    uint32_t notifyCode = 0;
    uint32_t sendId = 0;
    std::string notifyResult;
};

// ANSI code page text to UTF-8.
using ToUtf8 = std::string (*)(const std::string& ansi);

std::string FormatText(const Outcome& outcome, ToUtf8 toUtf8);
std::string FormatJson(const Outcome& outcome, ToUtf8 toUtf8);
// A usage error as the JSON object of a run that sent nothing.
std::string FormatUsageJson(const std::string& error, const std::string& hint, ToUtf8 toUtf8);
// One line for stderr when the run did not succeed; empty otherwise.
std::string ErrorLine(const Outcome& outcome, unsigned timeoutMs);
int ExitCode(const Outcome& outcome);

enum ClientExit : int {
    EXIT_OK = 0,
    EXIT_FAILURE_CODE = 1,
    EXIT_TIMEOUT = 2,
    EXIT_UNREACHABLE = 3,
    EXIT_USAGE = 4,
    EXIT_LOCAL = 5,
    EXIT_INTERRUPTED = 130,  // as a shell reports a command ended by Ctrl+C
};

// Pieces the printer list shares with one command's output.
std::string CodeText(uint32_t code, Command command, bool notification);
const char* StateWord(State state);
// The answer's result as labelled lines (name, device id, channels, status).
std::string ResultText(const Outcome& outcome, ToUtf8 toUtf8);

}  // namespace kqclient
