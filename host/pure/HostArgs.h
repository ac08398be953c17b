// The command line of kqhost, without Win32: which mode and its options.
//
//   kqhost [--dll PATH] [--stop-event NAME] [--no-stdin] [--stay]   console host
//   kqhost install [--dll PATH] [--account ACCOUNT [--password-stdin]] [--start auto|demand|delayed]
//   kqhost uninstall | status | start | stop
//   kqhost service [--dll PATH]        what the service manager starts
#pragma once
#include "ServiceSettings.h"

#include <string>
#include <vector>

namespace kqhost {

enum class HostMode { Console, Install, Uninstall, Service, Status, Start, Stop };

// The process exit codes of every mode.
enum HostExit : int {
    HOST_EXIT_OK = 0,               // quit, --help, --version; installed, uninstalled, running, started, stopped
    HOST_EXIT_FAILED = 1,           // the device library cannot be loaded; a service manager call failed
    HOST_EXIT_NOT_STARTED = 2,      // the device started without its mailbox; the service is not running
    HOST_EXIT_ALREADY_RUNNING = 3,  // another device held the mailbox name before the start
    HOST_EXIT_USAGE = 4,            // a bad argument
    HOST_EXIT_NOT_INSTALLED = 5,    // status, start, stop: the service is not installed
};

struct HostOptions {
    HostMode mode = HostMode::Console;
    std::string dll;        // empty: eKQLPDEV.dll beside kqhost.exe
    std::string stopEvent;  // console: a named event that stops the host
    bool useStdin = true;   // console: read commands from standard input
    bool stay = false;      // console: keep serving commands when the device did not start
    ServiceAccount account;                // install: LocalService unless --account names another
    StartKind start = StartKind::Demand;   // install
    bool passwordStdin = false;            // install: the account's password is the first line of standard input
};

struct HostParse {
    enum Kind { Run, Help, Version, Usage } kind = Run;
    // Help and Version: what to print on standard output. Usage: the error,
    // one line, naming the argument.
    std::string text;
    std::string hint;  // Usage: the help command that explains the mistake
};

// args without the program name; options are filled only for Run.
HostParse ParseHostArgs(const std::vector<std::string>& args, HostOptions* out, const std::string& version);

// The service's command line as the service manager stores it: both paths
// quoted, so a blank in them cannot make the manager run another program.
// False for an empty path, one with a quote (no Windows path has one) or one
// ending in a backslash (a folder, not a file).
bool ServiceCommandLine(const std::string& exe, const std::string& dll, std::string* out);

// The commands the console host reads, one line each, for --help and "help".
extern const char* const kHostCommands;

}  // namespace kqhost
