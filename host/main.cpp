// kqhost.exe, the service host of the LocalDevice library: picks the mode
// from the command line and runs it.
#include "ConsoleHost.h"
#include "HostArgs.h"
#include "ServiceInstall.h"
#include "ServiceMode.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string DefaultDll() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n < sizeof path ? n : 0);
    size_t slash = s.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : s.substr(0, slash + 1)) + "eKQLPDEV.dll";
}

} // namespace

int main(int argc, char** argv) {
    HostOptions options;
    HostParse parsed = ParseHostArgs(std::vector<std::string>(argv + 1, argv + argc), &options, KQ_VERSION);
    switch (parsed.kind) {
    case HostParse::Help:
    case HostParse::Version:
        std::fputs(parsed.text.c_str(), stdout);
        return HOST_EXIT_OK;
    case HostParse::Usage:
        std::fprintf(stderr, "kqhost: %s\nrun '%s' for the options\n", parsed.text.c_str(), parsed.hint.c_str());
        return HOST_EXIT_USAGE;
    case HostParse::Run: break;
    }
    if (options.dll.empty()) options.dll = DefaultDll();
    switch (options.mode) {
    case HostMode::Install:
        return InstallService(options.dll, options.account);
    case HostMode::Uninstall:
        return UninstallService();
    case HostMode::Service:
        return RunService(options.dll);
    case HostMode::Console:
        break;
    }
    ConsoleOptions console;
    console.dll = options.dll;
    console.stopEvent = options.stopEvent;
    console.useStdin = options.useStdin;
    console.stay = options.stay;
    return RunConsoleHost(console);
}
