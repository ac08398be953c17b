#include "HostArgs.h"

const char* const kHostUsage =
    "usage: kqhost [--dll PATH] [--stop-event NAME] [--no-stdin]\n"
    "       kqhost install [--dll PATH] [--account localservice|localsystem]\n"
    "       kqhost uninstall\n"
    "       kqhost service [--dll PATH]   (started by the service manager)\n";

bool ParseHostArgs(const std::vector<std::string>& args, HostOptions* out, std::string* error) {
    HostOptions o;
    size_t i = 0;
    if (!args.empty()) {
        if (args[0] == "install") o.mode = HostMode::Install;
        else if (args[0] == "uninstall") o.mode = HostMode::Uninstall;
        else if (args[0] == "service") o.mode = HostMode::Service;
        if (o.mode != HostMode::Console) i = 1;
    }
    const bool console = o.mode == HostMode::Console;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--dll" && hasValue && o.mode != HostMode::Uninstall) {
            o.dll = args[++i];
            if (o.dll.empty()) {
                *error = "--dll needs a path";
                return false;
            }
        } else if (a == "--stop-event" && hasValue && console) {
            o.stopEvent = args[++i];
        } else if (a == "--no-stdin" && console) {
            o.useStdin = false;
        } else if (a == "--account" && hasValue && o.mode == HostMode::Install) {
            const std::string& v = args[++i];
            if (v == "localservice") {
                o.account = ServiceAccount::LocalService;
            } else if (v == "localsystem") {
                o.account = ServiceAccount::LocalSystem;
            } else {
                *error = "unknown account " + v;
                return false;
            }
        } else {
            *error = "unknown argument " + a;
            return false;
        }
    }
    *out = o;
    return true;
}

namespace {

// A trailing backslash would escape the closing quote for the CRT's parser.
bool Quotable(const std::string& path) {
    return !path.empty() && path.find('"') == std::string::npos && path.back() != '\\';
}

} // namespace

bool ServiceCommandLine(const std::string& exe, const std::string& dll, std::string* out) {
    if (!Quotable(exe) || !Quotable(dll)) return false;
    *out = "\"" + exe + "\" service --dll \"" + dll + "\"";
    return true;
}
