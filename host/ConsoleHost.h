// The console host: loads and starts the device, checks that it really
// started (StartCheck), then serves the commands read from standard input,
// one per line, each answered by one line (kHostCommands lists them).
// End of input, Ctrl+C or the named stop event count as quit.
#pragma once
#include <string>

namespace kqhost {

struct ConsoleOptions {
    std::string dll;
    std::string stopEvent;  // empty: none
    bool useStdin = true;
    bool stay = false;      // serve commands even when the device did not start
};

// The process exit code (HostExit): 0 after quit; 1 when the device library
// cannot be loaded; 2 or 3 when the device did not start, at once or, with
// stay, after quit.
int RunConsoleHost(const ConsoleOptions& options);

}  // namespace kqhost
