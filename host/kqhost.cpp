// Service host stand-in: loads a device library, starts it, and serves a few
// commands on standard input until told to stop.
//
//   kqhost.exe [--dll PATH] [--stop-event NAME] [--no-stdin]
//
// Commands, one per line, each answered by one line:
//   release NAME   control code 4 for the module NAME
//   sim TEXT       passed to the simulated provider's KQSimControl
//   stats          handle count, private committed bytes and working set of
//                  this process
//   shutdown       control code 2
//   unload         FreeLibrary of the device
//   quit           shutdown (unless done), unload (unless done), exit
// End of input, Ctrl+C or the named stop event count as quit.
#include "KQSDServiceControl.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

typedef int(__stdcall* SimControl)(const char* command, char* reply, unsigned replySize);

template <class F>
F Proc(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

HANDLE g_stop = nullptr;        // set by Ctrl+C, the named event or end of input
HANDLE g_lineReady = nullptr;   // a line waits in g_line
HANDLE g_lineTaken = nullptr;   // the main thread has taken it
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

std::string DefaultDll() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    size_t slash = s.find_last_of("\\/");
    return (slash == std::string::npos ? std::string() : s.substr(0, slash + 1)) + "eKQLPDEV.dll";
}

class Host {
public:
    bool Load(const std::string& path) {
        m_module = LoadLibraryA(path.c_str());
        if (!m_module) {
            Say("host: error cannot load %s", path, 0);
            return false;
        }
        m_control = Proc<KQSD_ServiceControl>(m_module, KQSD_ENTRY_NAME);
        if (!m_control) {
            Say("host: error %s has no " KQSD_ENTRY_NAME, path, 0);
            return false;
        }
        Say("host: loaded %s", path, 0);
        return true;
    }

    void Start() {
        char name[64] = {};
        unsigned size = sizeof name;
        int rc = m_control(KQSD_GET_SERVICE_NAME, name, &size);
        if (rc == 0) Say("host: service name %s", name, 0);
        rc = m_control(KQSD_START, nullptr, nullptr);
        Say("host: started rc=%s%ld", "", rc);
    }

    void Command(const std::string& line) {
        std::string verb = line.substr(0, line.find(' '));
        std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : std::string();
        if (verb == "release") {
            if (!Loaded()) return;
            int rc = m_control(KQSD_RELEASE, const_cast<char*>(arg.c_str()), nullptr);
            Say("host: release rc=%s%ld", "", rc);
        } else if (verb == "sim") {
            Sim(arg);
        } else if (verb == "stats") {
            Stats();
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
        if (m_module && !m_shutDown) ShutdownDevice();
        if (m_module) Unload();
        Say("host: bye", "", 0);
    }

private:
    bool Loaded() {
        if (m_module) return true;
        Say("host: error not loaded", "", 0);
        return false;
    }

    void ShutdownDevice() {
        int rc = m_control(KQSD_SHUTDOWN, nullptr, nullptr);
        m_shutDown = true;
        Say("host: shutdown rc=%s%ld", "", rc);
    }

    void Unload() {
        if (!m_module) {
            Say("host: error not loaded", "", 0);
            return;
        }
        char path[MAX_PATH];
        DWORD n = GetModuleFileNameA(m_module, path, sizeof path);
        FreeLibrary(m_module);
        m_module = nullptr;
        m_control = nullptr;
        // A started device keeps itself loaded until it is shut down.
        bool mapped = GetModuleHandleA(std::string(path, n).c_str()) != nullptr;
        Say("host: unloaded%s", mapped ? " (still mapped)" : "", 0);
    }

    // Handle count and private committed bytes of this process, for leak
    // checks. Wine answers 0 to GetProcessHandleCount and to PrivateUsage, so
    // each falls back to a source that Wine does fill in.
    static void Stats() {
        DWORD handles = 0;
        if (!GetProcessHandleCount(GetCurrentProcess(), &handles) || handles == 0) handles = CountOwnHandles();
        PROCESS_MEMORY_COUNTERS_EX mem = {};
        mem.cb = sizeof mem;
        GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem), sizeof mem);
        unsigned long privateBytes = static_cast<unsigned long>(mem.PrivateUsage);
        if (privateBytes == 0) privateBytes = PrivateCommitted();
        std::printf("stats: handles=%lu private=%lu workingset=%lu\n", handles, privateBytes,
                    static_cast<unsigned long>(mem.WorkingSetSize));
        std::fflush(stdout);
    }

    // Entries of the system handle table that belong to this process; 0 when
    // the table cannot be read.
    static DWORD CountOwnHandles() {
        typedef LONG(NTAPI * QuerySystem)(ULONG, PVOID, ULONG, PULONG);
        struct Entry {
            PVOID object;
            ULONG_PTR pid;
            ULONG_PTR handle;
            ULONG access;
            USHORT creatorBackTrace;
            USHORT type;
            ULONG attributes;
            ULONG reserved;
        };
        const ULONG kExtendedHandleInformation = 64;
        const LONG kLengthMismatch = static_cast<LONG>(0xC0000004L);
        QuerySystem query =
            Proc<QuerySystem>(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation");
        if (!query) return 0;
        std::vector<unsigned char> buffer(64 * 1024);
        for (int tries = 0; tries < 8; ++tries) {
            ULONG needed = 0;
            LONG status = query(kExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
            if (status == kLengthMismatch) {
                buffer.resize(buffer.size() * 4);
                continue;
            }
            if (status != 0 || buffer.size() < 2 * sizeof(ULONG_PTR)) return 0;
            ULONG_PTR count = *reinterpret_cast<ULONG_PTR*>(buffer.data());
            size_t room = (buffer.size() - 2 * sizeof(ULONG_PTR)) / sizeof(Entry);
            if (count > room) count = room;
            const Entry* e = reinterpret_cast<const Entry*>(buffer.data() + 2 * sizeof(ULONG_PTR));
            DWORD own = 0;
            const ULONG_PTR pid = GetCurrentProcessId();
            for (ULONG_PTR i = 0; i < count; ++i)
                if (e[i].pid == pid) ++own;
            return own;
        }
        return 0;
    }

    // Committed private pages, from a walk of the address space.
    static unsigned long PrivateCommitted() {
        unsigned long total = 0;
        MEMORY_BASIC_INFORMATION info;
        const char* at = nullptr;
        while (VirtualQuery(at, &info, sizeof info) == sizeof info) {
            if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += static_cast<unsigned long>(info.RegionSize);
            const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
            if (next <= at) break;
            at = next;
        }
        return total;
    }

    void Sim(const std::string& arg) {
        HMODULE sim = GetModuleHandleA("KQPLPTSim.dll");
        SimControl control = sim ? Proc<SimControl>(sim, "KQSimControl") : nullptr;
        if (!control) {
            Say("sim: error provider not loaded", "", 0);
            return;
        }
        char reply[8192] = {};
        control(arg.c_str(), reply, sizeof reply);
        reply[sizeof reply - 1] = '\0';
        Say("sim: %s", reply, 0);
    }

    HMODULE m_module = nullptr;
    KQSD_ServiceControl m_control = nullptr;
    bool m_shutDown = false;
};

} // namespace

int main(int argc, char** argv) {
    std::string dll = DefaultDll();
    std::string stopName;
    bool useStdin = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--dll" && i + 1 < argc)
            dll = argv[++i];
        else if (a == "--stop-event" && i + 1 < argc)
            stopName = argv[++i];
        else if (a == "--no-stdin")
            useStdin = false;
        else {
            std::fprintf(stderr, "usage: kqhost [--dll PATH] [--stop-event NAME] [--no-stdin]\n");
            return 2;
        }
    }
    g_stop = stopName.empty() ? CreateEventA(nullptr, TRUE, FALSE, nullptr)
                              : CreateEventA(nullptr, TRUE, FALSE, stopName.c_str());
    g_lineReady = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_lineTaken = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!g_stop || !g_lineReady || !g_lineTaken) {
        std::fprintf(stderr, "kqhost: cannot create events\n");
        return 1;
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

    Host host;
    if (!host.Load(dll)) return 1;
    host.Start();
    Say("host: ready", "", 0);

    if (useStdin) CloseHandle(CreateThread(nullptr, 0, ReadInput, nullptr, 0, nullptr));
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
