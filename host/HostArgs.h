// The command line of kqhost, without Win32: which mode and its options.
#pragma once
#include <string>
#include <vector>

enum class HostMode { Console };

struct HostOptions {
    HostMode mode = HostMode::Console;
    std::string dll;        // empty: eKQLPDEV.dll beside kqhost.exe
    std::string stopEvent;  // console: a named event that stops the host
    bool useStdin = true;   // console: read commands from standard input
};

// args without the program name. False, with the reason in error, when the
// line does not fit any mode.
bool ParseHostArgs(const std::vector<std::string>& args, HostOptions* out, std::string* error);

extern const char* const kHostUsage;
