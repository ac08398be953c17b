#include "HostArgs.h"

const char* const kHostUsage = "usage: kqhost [--dll PATH] [--stop-event NAME] [--no-stdin]\n";

bool ParseHostArgs(const std::vector<std::string>& args, HostOptions* out, std::string* error) {
    HostOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        if (a == "--dll" && hasValue) {
            o.dll = args[++i];
        } else if (a == "--stop-event" && hasValue) {
            o.stopEvent = args[++i];
        } else if (a == "--no-stdin") {
            o.useStdin = false;
        } else {
            *error = "unknown argument " + a;
            return false;
        }
    }
    *out = o;
    return true;
}
