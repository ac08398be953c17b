/*
 * Runs a device library from a console: loads it, starts it, carries out typed commands and shuts
 * it down at the end. The device is driven from the main thread, which waits for either the stop
 * event or a line. A second thread does the blocking reads and hands over one line at a time
 * through g_line and two events. Ctrl+C, the quit command and the end of input all just set the
 * stop event, so they end in the same Console::Quit.
 */
#include "ConsoleHost.h"

#include "CodePage.h"
#include "DeviceHost.h"
#include "HostArgs.h"
#include "KQSimControl.h"
#include "ProcessStats.h"
#include "StartCheck.h"
#include "SystemError.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace kqhost {

namespace {

typedef int(__stdcall* SimControl)(const char* command, char* reply, unsigned replySize);

const char kCommandList[] = "release NAME, sim TEXT, stats, shutdown, unload, help, quit";

// Owned by RunConsoleHost; the input thread and the console handler use them
// through these copies.
HANDLE g_stop = nullptr;       // set by Ctrl+C, the named event or end of input
HANDLE g_lineReady = nullptr;  // a line waits in g_line
HANDLE g_lineTaken = nullptr;  // the main thread has taken it
// Has no lock: the reader writes it only before setting g_lineReady, and the main thread reads it
// only between that and setting g_lineTaken.
std::string g_line;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed line by line, since output to a pipe is otherwise held back and a program waiting
    // for the answer would not see it.
    std::fflush(stdout);
}

// Start-up failures go to standard error, apart from the answers on standard output.
void Complain(const std::string& line) {
    std::fprintf(stderr, "kqhost: %s\n", line.c_str());
    std::fflush(stderr);
}

// Windows calls this on a thread of its own, so it only signals. For Ctrl+C, TRUE keeps the
// default handler from ending the process before the main thread has run Quit.
BOOL WINAPI OnConsoleEvent(DWORD) {
    SetEvent(g_stop);
    return TRUE;
}

// Command lines are UTF-8 from here on (the simulator's commands are): a
// line that is not is in the console's input code page, or the ANSI one.
std::string InputToUtf8(const std::string& line) {
    // Recoding UTF-8 to itself with invalid characters refused serves as a test: an empty result
    // is taken to mean the line is not UTF-8.
    if (line.empty() || !kq::Recode(CP_UTF8, MB_ERR_INVALID_CHARS, CP_UTF8, line).empty()) return line;
    DWORD mode = 0;
    // GetConsoleMode fails when standard input is a file or a pipe; the console's code page says
    // nothing about such input, so the ANSI one is used.
    const UINT cp = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) && GetConsoleCP() ? GetConsoleCP() : CP_ACP;
    std::string out = kq::Recode(cp, 0, CP_UTF8, line);
    return out.empty() ? line : out;
}

// Reads stdin on its own thread so the main thread can wait on the stop event too.
DWORD WINAPI ReadInput(void*) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, stdin)) {
        size_t n = std::strlen(buf);
        while (n && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
        g_line = InputToUtf8(buf);
        SetEvent(g_lineReady);
        // Without this wait the next line could overwrite g_line before it is copied. It also
        // means that the end of input sets g_stop only after the last line was taken, so piped
        // commands are not cut off by it.
        WaitForSingleObject(g_lineTaken, INFINITE);
    }
    SetEvent(g_stop);
    return 0;
}

std::string FullPath(const std::string& path) {
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // When the buffer is too small the call returns the size it needs, hence the second test. On
    // failure the path is shown as it was given.
    return n && n < sizeof full ? std::string(full, n) : path;
}

// Used by the main thread alone, so m_device needs no lock here.
class Console {
public:
    bool Load(const std::string& path) {
        DWORD error = m_device.Load(path);
        std::string shown = FullPath(path);
        if (shown != path) shown = path + " (" + shown + ")";
        if (error == ERROR_PROC_NOT_FOUND) {
            Complain(shown + " is not a device library: it has no " KQSD_ENTRY_NAME " export (" +
                     SystemErrorText(error) + ")");
            return false;
        }
        if (error) {
            Complain("cannot load " + shown + ": " + SystemErrorText(error));
            return false;
        }
        Say("host: loaded " + path);
        return true;
    }

    // HOST_EXIT_OK when the device's mailbox is there after the start.
    int Start() {
        StartOutcome o = StartDevice(m_device);
        if (!o.serviceName.empty()) Say("host: service name " + o.serviceName);
        Say(o.attempted ? "host: started rc=" + std::to_string(o.rc) : std::string("host: not started"));
        for (const std::string& line : ExplainStart(o.facts)) Complain(line);
        switch (o.verdict) {
        case StartVerdict::Started: return HOST_EXIT_OK;
        case StartVerdict::AlreadyRunning: return HOST_EXIT_ALREADY_RUNNING;
        case StartVerdict::NotStarted: break;
        }
        return HOST_EXIT_NOT_STARTED;
    }

    void Command(const std::string& line) {
        // Only the first space splits: "release a b" gives the verb "release" and the argument "a
        // b". Without a space, find returns npos and the whole line is the verb.
        std::string verb = line.substr(0, line.find(' '));
        std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : std::string();
        if (verb == "release") {
            if (arg.empty()) {
                Say("host: error release needs the name of a client module (release NAME)");
                return;
            }
            if (!Loaded()) return;
            // Module names reach the device in the ANSI code page.
            std::string ansi = kq::Recode(CP_UTF8, 0, CP_ACP, arg);
            // If the name cannot be recoded, it is passed as it was typed.
            Say("host: release rc=" + std::to_string(m_device.Release(ansi.empty() ? arg : ansi)));
        } else if (verb == "sim") {
            Sim(arg);
        } else if (verb == "stats") {
            ProcessStats s = ReadProcessStats();
            std::printf("stats: handles=%lu private=%lu workingset=%lu cpu=%lu\n", s.handles, s.privateBytes, s.workingSet,
                        s.cpuMs);
            std::fflush(stdout);
        } else if (verb == "shutdown") {
            if (!Loaded()) return;
            ShutdownDevice();
        } else if (verb == "unload") {
            Unload();
        } else if (verb == "help") {
            Say(std::string("host: commands: ") + kCommandList + " (kqhost --help tells each)");
        } else if (verb == "quit") {
            // Only asks for the stop; the loop in RunConsoleHost sees the event once this command
            // returns, and calls Quit there.
            SetEvent(g_stop);
        } else if (!verb.empty()) {
            // An empty line, or one that starts with a space, gives an empty verb and gets no
            // answer.
            Say("host: error unknown command " + verb + " (commands: " + kCommandList + ")");
        }
    }

    void Quit() {
        // Shutdown has to come before the unload. It is skipped if the device never started or a
        // shutdown command already did it.
        if (m_device.Loaded() && m_device.IsStarted() && !m_device.IsShutDown()) ShutdownDevice();
        if (m_device.Loaded()) Unload();
        Say("host: bye");
    }

private:
    // Gives the error answer itself, so a caller only has to return.
    bool Loaded() {
        if (m_device.Loaded()) return true;
        Say("host: error not loaded");
        return false;
    }

    void ShutdownDevice() { Say("host: shutdown rc=" + std::to_string(m_device.Shutdown())); }

    void Unload() {
        if (!Loaded()) return;
        Say(m_device.Unload() ? "host: unloaded (still mapped)" : "host: unloaded");
    }

    static void Sim(const std::string& arg) {
        // Finds the module only if it is already in the process and does not load it, so the
        // lookup is made afresh for each command.
        HMODULE sim = GetModuleHandleA(KQSIM_DLL_NAME);
        SimControl control =
            sim ? reinterpret_cast<SimControl>(reinterpret_cast<void*>(GetProcAddress(sim, KQSIM_CONTROL_NAME))) : nullptr;
        if (!control) {
            Say("sim: error the simulated provider KQPLPTSim.dll is not loaded (the device loads the provider "
                "named by Path at start)");
            return;
        }
        char reply[8192] = {};
        control(arg.c_str(), reply, sizeof reply);
        // Ends the text even if the reply filled the whole buffer.
        reply[sizeof reply - 1] = '\0';
        Say(std::string("sim: ") + reply);
    }

    DeviceHost m_device;
};

} // namespace

int RunConsoleHost(const ConsoleOptions& options) {
    // Manual reset, so once set it stays set for each later wait. If an event of the given name
    // exists already, CreateEventA opens that one, which lets another process stop the host.
    kq::UniqueKernelHandle stop(options.stopEvent.empty()
                                    ? CreateEventA(nullptr, TRUE, FALSE, nullptr)
                                    : CreateEventA(nullptr, TRUE, FALSE, options.stopEvent.c_str()));
    g_stop = stop.Get();
    if (!g_stop) {
        Complain(options.stopEvent.empty() ? "cannot create an event: " + SystemErrorText(GetLastError())
                                           : "--stop-event " + options.stopEvent + ": " + SystemErrorText(GetLastError()));
        return HOST_EXIT_FAILED;
    }
    // Auto reset: each SetEvent lets one wait through, so neither side has to reset them between
    // lines.
    kq::UniqueKernelHandle lineReady(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    kq::UniqueKernelHandle lineTaken(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    g_lineReady = lineReady.Get();
    g_lineTaken = lineTaken.Get();
    if (!g_lineReady || !g_lineTaken) {
        Complain("cannot create an event: " + SystemErrorText(GetLastError()));
        return HOST_EXIT_FAILED;
    }
    // Comes after g_stop is filled, because the handler can run from here on.
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

    Console host;
    if (!host.Load(options.dll)) return HOST_EXIT_FAILED;
    const int started = host.Start();
    if (started != HOST_EXIT_OK) {
        if (!options.stay) {
            Complain("stopping (--stay keeps the host running)");
            host.Quit();
            return started;
        }
        Complain("staying, as --stay asks; the exit code will say the device did not start");
    }
    Say("host: ready");

    // The reader runs on alone, to the end of its input or of the process.
    if (options.useStdin) {
        kq::UniqueKernelHandle reader(CreateThread(nullptr, 0, ReadInput, nullptr, 0, nullptr));
    }
    // When both are set the lower index is reported, so a stop wins over a waiting line.
    HANDLE waits[2] = {g_stop, g_lineReady};
    for (;;) {
        DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        // A failed wait ends the loop too, rather than spinning on it.
        if (w != WAIT_OBJECT_0 + 1) break;
        std::string line = g_line;
        host.Command(line);
        SetEvent(g_lineTaken);
        // Catches a stop set while the command ran, by quit for example, before another line is
        // taken.
        if (WaitForSingleObject(g_stop, 0) == WAIT_OBJECT_0) break;
    }
    host.Quit();
    // The input thread may still be waiting on them, and the console
    // handler may still run: they go with the process.
    (void)stop.Release();
    (void)lineReady.Release();
    (void)lineTaken.Release();
    // Still the outcome of the start: with --stay a failed start is reported here, whatever the
    // commands did since.
    return started;
}

}  // namespace kqhost
