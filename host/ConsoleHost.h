// The console host: loads and starts the device, then serves commands read
// from standard input, one per line, each answered by one line:
//   release NAME   control code 4 for the module NAME
//   sim TEXT       passed to the simulated provider's KQSimControl
//   stats          handle count, private committed bytes and working set of
//                  this process
//   shutdown       control code 2
//   unload         FreeLibrary of the device
//   quit           shutdown (unless done), unload (unless done), exit
// End of input, Ctrl+C or the named stop event count as quit.
#pragma once
#include <string>

struct ConsoleOptions {
    std::string dll;
    std::string stopEvent;  // empty: none
    bool useStdin = true;
};

// The process exit code: 0 after quit, 1 when the device was not loaded.
int RunConsoleHost(const ConsoleOptions& options);
