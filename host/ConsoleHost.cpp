#include "ConsoleHost.h"

#include "DeviceHost.h"
#include "ProcessStats.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

typedef int(__stdcall* SimControl)(const char* command, char* reply, unsigned replySize);

HANDLE g_stop = nullptr;       // set by Ctrl+C, the named event or end of input
HANDLE g_lineReady = nullptr;  // a line waits in g_line
HANDLE g_lineTaken = nullptr;  // the main thread has taken it
std::string g_line;

void Say(const char* fmt, const std::string& a = std::string(), long n = 0) {
    std::printf(fmt, a.c_str(), n);
    std::printf("\n");
    std::fflush(stdout);
}

BOOL WINAPI OnConsoleEvent(DWORD) {
    SetEvent(g_stop);
    return TRUE;
}

// Reads stdin on its own thread so the main thread can wait on the stop event too.
DWORD WINAPI ReadInput(void*) {
    char buf[4096];
    while (std::fgets(buf, sizeof buf, stdin)) {
        size_t n = std::strlen(buf);
        while (n && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
        g_line = buf;
        SetEvent(g_lineReady);
        WaitForSingleObject(g_lineTaken, INFINITE);
    }
    SetEvent(g_stop);
    return 0;
}

class Console {
public:
    bool Load(const std::string& path) {
        DWORD error = m_device.Load(path);
        if (error == ERROR_PROC_NOT_FOUND) {
            Say("host: error %s has no " KQSD_ENTRY_NAME, path, 0);
            return false;
        }
        if (error) {
            Say("host: error cannot load %s", path, 0);
            return false;
        }
        Say("host: loaded %s", path, 0);
        return true;
    }

    void Start() {
        int rc = 0;
        std::string name = m_device.ServiceName(&rc);
        if (rc == 0) Say("host: service name %s", name, 0);
        rc = m_device.Start();
        Say("host: started rc=%s%ld", "", rc);
    }

    void Command(const std::string& line) {
        std::string verb = line.substr(0, line.find(' '));
        std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : std::string();
        if (verb == "release") {
            if (!Loaded()) return;
            Say("host: release rc=%s%ld", "", m_device.Release(arg));
        } else if (verb == "sim") {
            Sim(arg);
        } else if (verb == "stats") {
            ProcessStats s = ReadProcessStats();
            std::printf("stats: handles=%lu private=%lu workingset=%lu\n", s.handles, s.privateBytes, s.workingSet);
            std::fflush(stdout);
        } else if (verb == "shutdown") {
            if (!Loaded()) return;
            ShutdownDevice();
        } else if (verb == "unload") {
            Unload();
        } else if (verb == "quit") {
            SetEvent(g_stop);
        } else if (!verb.empty()) {
            Say("host: error unknown command %s", verb, 0);
        }
    }

    void Quit() {
        if (m_device.Loaded() && !m_device.IsShutDown()) ShutdownDevice();
        if (m_device.Loaded()) Unload();
        Say("host: bye", "", 0);
    }

private:
    bool Loaded() {
        if (m_device.Loaded()) return true;
        Say("host: error not loaded", "", 0);
        return false;
    }

    void ShutdownDevice() { Say("host: shutdown rc=%s%ld", "", m_device.Shutdown()); }

    void Unload() {
        if (!Loaded()) return;
        Say("host: unloaded%s", m_device.Unload() ? " (still mapped)" : "", 0);
    }

    static void Sim(const std::string& arg) {
        HMODULE sim = GetModuleHandleA("KQPLPTSim.dll");
        SimControl control =
            sim ? reinterpret_cast<SimControl>(reinterpret_cast<void*>(GetProcAddress(sim, "KQSimControl"))) : nullptr;
        if (!control) {
            Say("sim: error provider not loaded", "", 0);
            return;
        }
        char reply[8192] = {};
        control(arg.c_str(), reply, sizeof reply);
        reply[sizeof reply - 1] = '\0';
        Say("sim: %s", reply, 0);
    }

    DeviceHost m_device;
};

} // namespace

int RunConsoleHost(const ConsoleOptions& options) {
    g_stop = options.stopEvent.empty() ? CreateEventA(nullptr, TRUE, FALSE, nullptr)
                                       : CreateEventA(nullptr, TRUE, FALSE, options.stopEvent.c_str());
    g_lineReady = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_lineTaken = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!g_stop || !g_lineReady || !g_lineTaken) {
        std::fprintf(stderr, "kqhost: cannot create events\n");
        return 1;
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

    Console host;
    if (!host.Load(options.dll)) return 1;
    host.Start();
    Say("host: ready", "", 0);

    if (options.useStdin) CloseHandle(CreateThread(nullptr, 0, ReadInput, nullptr, 0, nullptr));
    HANDLE waits[2] = {g_stop, g_lineReady};
    for (;;) {
        DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (w != WAIT_OBJECT_0 + 1) break;
        std::string line = g_line;
        host.Command(line);
        SetEvent(g_lineTaken);
        if (WaitForSingleObject(g_stop, 0) == WAIT_OBJECT_0) break;
    }
    host.Quit();
    return 0;
}
