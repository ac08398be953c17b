// The command line of kqhost, without Win32: which mode and its options.
//
//   kqhost [--dll PATH] [--stop-event NAME] [--no-stdin]       console host
//   kqhost install [--dll PATH] [--account localservice|localsystem]
//   kqhost uninstall
//   kqhost service [--dll PATH]        what the service manager starts
#pragma once
#include <string>
#include <vector>

enum class HostMode { Console, Install, Uninstall, Service };
enum class ServiceAccount { LocalService, LocalSystem };

struct HostOptions {
    HostMode mode = HostMode::Console;
    std::string dll;        // empty: eKQLPDEV.dll beside kqhost.exe
    std::string stopEvent;  // console: a named event that stops the host
    bool useStdin = true;   // console: read commands from standard input
    ServiceAccount account = ServiceAccount::LocalService;  // install
};

// args without the program name. False, with the reason in error, when the
// line does not fit its mode.
bool ParseHostArgs(const std::vector<std::string>& args, HostOptions* out, std::string* error);

// The service's command line as the service manager stores it: both paths
// quoted, so a blank in them cannot make the manager run another program.
// False for an empty path, one with a quote (no Windows path has one) or one
// ending in a backslash (a folder, not a file).
bool ServiceCommandLine(const std::string& exe, const std::string& dll, std::string* out);

extern const char* const kHostUsage;
