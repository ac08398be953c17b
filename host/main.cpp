// kqhost.exe, the service host of the LocalDevice library: picks the mode
// from the command line and runs it.
#include "ConsoleHost.h"
#include "HostArgs.h"
#include "ServiceControl.h"
#include "ServiceInstall.h"
#include "ServiceMode.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kqhost {
namespace {

// Takes the folder of the running program and puts the library's name behind it.
// GetModuleFileNameA returns the buffer size when it had to cut the path, so a full buffer is
// treated like a failed call: the folder stays empty and the bare file name is returned.
std::string DefaultDll() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n < sizeof path ? n : 0);
    size_t slash = s.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : s.substr(0, slash + 1)) + "eKQLPDEV.dll";
}

// The first line of standard input, without echo on a console; the buffer
// is wiped after use by the caller.
bool ReadPassword(std::string* out) {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails on a pipe or a file, so this also tells whether there is an echo to
    // switch off and to restore after the loop.
    const bool console = GetConsoleMode(in, &mode) != FALSE;
    if (console) SetConsoleMode(in, mode & ~ENABLE_ECHO_INPUT);
    char c = 0;
    DWORD got = 0;
    bool any = false;
    // One byte at a time, so that nothing behind the first newline is taken from the input. An
    // empty first line still sets any and counts as an empty password; only input that ends before
    // its first byte does not.
    while (ReadFile(in, &c, 1, &got, nullptr) && got == 1) {
        any = true;
        if (c == '\n') break;
        if (c != '\r') out->push_back(c);
        // Stops at the 257th character, which the size test in the return value then refuses.
        if (out->size() > 256) break;
    }
    if (console) SetConsoleMode(in, mode);
    return any && out->size() <= 256;
}

}  // namespace

int Main(int argc, char** argv) {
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
    // Done before the dispatch, so install, service and console host all receive a path that is
    // not empty.
    if (options.dll.empty()) options.dll = DefaultDll();
    switch (options.mode) {
    case HostMode::Install: {
        std::string password;
        // Standard input is touched only when the flag is set; otherwise InstallService gets an
        // empty password.
        if (options.passwordStdin && !ReadPassword(&password)) {
            std::fprintf(stderr, "kqhost: --password-stdin: no password of at most 256 characters on standard input\n");
            return HOST_EXIT_USAGE;
        }
        int rc = InstallService(options, password);
        SecureZeroMemory(&password[0], password.size());
        return rc;
    }
    case HostMode::Status:
        return ServiceStatusCommand();
    case HostMode::Start:
        return ServiceStartCommand();
    case HostMode::Stop:
        return ServiceStopCommand();
    case HostMode::Uninstall:
        return UninstallService();
    case HostMode::Service:
        return RunService(options.dll);
    case HostMode::Console:
        // The only mode that leaves the switch; the others have returned their exit code by now.
        break;
    }
    ConsoleOptions console;
    console.dll = options.dll;
    console.stopEvent = options.stopEvent;
    console.useStdin = options.useStdin;
    console.stay = options.stay;
    return RunConsoleHost(console);
}

}  // namespace kqhost

int main(int argc, char** argv) { return kqhost::Main(argc, argv); }
