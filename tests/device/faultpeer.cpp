// Helper process of the fault tests: a module that misbehaves in a way only
// another process can (dying while it holds a mailbox mutex, never reading
// its mailbox).
//
//   faultpeer hold <mailbox base name> <scribble 0|1>
//       opens that mailbox, takes its mutex (and with scribble 1 leaves its
//       header pointing outside the segment, as a writer dying mid-write
//       could), prints "locked" and waits to be killed
//   faultpeer module-hold <module name>
//       a module that takes its own mailbox's mutex, then asks the device for
//       a status; prints "locked" and waits to be killed
//   faultpeer sink <module name> <capacity>
//       creates the module's mailbox and reads nothing until told:
//       "drain" reads every waiting record and prints "drained <n> <packet ids...>";
//       "ask <first> <n>" writes n status requests from the module's name,
//       packet ids first, first + 1, ..., into the device's mailbox, then
//       prints "asked <n>"
//   faultpeer reserved <module name> <section bytes>
//       creates the module's mailbox objects by hand, its section with
//       SEC_RESERVE and nothing committed, asks the device for a status and
//       prints "asked"; waits to be killed
//   faultpeer keep mutex|mailbox <mailbox base name> <hold 0|1>
//       opens that mailbox's mutex alone, or all three of its objects, and
//       keeps the handles (with hold 1 takes the mutex too), prints "kept"
//       or "locked" and waits to be killed: the objects then outlive their
//       creator
//   faultpeer post <thread id> <message> <wParam>
//       posts one thread message to another process's thread; prints
//       "posted" or "refused <error>" and ends
//   faultpeer cycle-hold <module name> <backlog>
//       a module that reads its mailbox but holds its lock 40 ms out of
//       every 41: after one answer read in the ordinary way, it asks for
//       <backlog> more, prints "cycling"; "report" prints "got <n> <in order 0|1>"
//   faultpeer squat <name prefix> <names> <requests each> <hold ms> <free ms>
//       creates only the mutex of each module's mailbox (<prefix>0, <prefix>1,
//       ...), holds them all <hold ms> and lets go for <free ms> in turn (free
//       0: holds them for good), asks the device that many status requests
//       from each name and prints "asked <total>"
//   faultpeer sinks <name prefix> <count> <capacity> <answers each>
//       creates <count> mailboxes that are never read and asks that many
//       status requests from each; prints "asked <total>"; "drain <i>" reads
//       every record of mailbox i and prints "drained <n> <packet ids...>"
//   faultpeer filebacked <module name> <bytes kept>
//       makes the module's mailbox with a 64 KiB section backed by a file,
//       (with <bytes kept> above 0 its one record lies behind them), cuts the
//       file to <bytes kept> under the mapping and asks the device for a
//       status; prints "asked", or "unsupported" and ends where the file
//       cannot be cut while mapped (Windows)
#include "CCommunicator.h"
#include "Envelope.h"
#include "Lock.h"
#include "Mailbox.h"
#include "TermServ.h"
#include "eKQModule.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MailboxRing.h"

namespace {

void Say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}


int Hold(const char* base, bool scribble) {
    static CMailbox mailbox;
    if (mailbox.Open(base, 1) != MAILBOX_OK || mailbox.Lock(MailboxWait{INFINITE, nullptr}) != MAILBOX_OK) return 1;
    if (scribble) {
        // headOffset and tailOffset beyond the segment: no reader may follow them.
        ekq::PutU32(mailbox.View() + ekq::kHeadOffsetField, 0x7FFFFFF0u);
        ekq::PutU32(mailbox.View() + ekq::kTailOffsetField, 0x7FFFFFF0u);
    }
    Say("locked");
    Sleep(INFINITE);
    return 0;
}

int Keep(const std::string& what, const char* base, bool hold) {
    static CMailbox mailbox;
    HANDLE mutex = nullptr;
    if (what == "mailbox") {
        if (mailbox.Open(base, 1) != MAILBOX_OK) return 1;
        if (hold && mailbox.Lock(MailboxWait{INFINITE, nullptr}) != MAILBOX_OK) return 1;
    } else {
        std::string name = std::string(SessionPrefix(1)) + "Mutex_" + base;
        mutex = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
        if (!mutex || (hold && WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0)) return 1;
    }
    Say(hold ? "locked" : "kept");
    Sleep(INFINITE);
    return 0;
}

int Ignore(int, void*, void*) { return 0; }

std::vector<unsigned char> StatusRequest() {
    std::vector<unsigned char> status(ekq::BuildStatus(nullptr, 0, 0, "LPT Printer A"));
    ekq::BuildStatus(status.data(), status.size(), 0, "LPT Printer A");
    return status;
}

int ModuleHold(const char* name) {
    static CCommunicator module;
    if (module.Create(name, 8192, 1, &Ignore, nullptr) != 0) return 1;
    static CMailbox own;
    std::string base = std::string("KQReceiver@") + name;
    if (own.Open(base.c_str(), 1) != MAILBOX_OK || own.Lock(MailboxWait{INFINITE, nullptr}) != MAILBOX_OK) return 1;
    std::vector<unsigned char> status = StatusRequest();
    if (module.Send(ekq::MSG_REQUEST, 1, ekq::kDeviceName, status.data(), static_cast<uint32_t>(status.size())) != 0)
        return 1;
    Say("locked");
    Sleep(INFINITE);
    return 0;
}

// Writes status request envelopes from srcName straight into the device's
// mailbox, waiting for room when it is full.
bool AskDevice(const char* srcName, uint32_t firstPacket, unsigned count = 1) {
    std::vector<unsigned char> data = StatusRequest();
    std::vector<unsigned char> envelope(kq::env::kEnvelopeHeaderSize + data.size());
    CMailbox device;
    std::string base = std::string("KQReceiver@") + ekq::kDeviceName;
    if (device.Open(base.c_str(), 1) != MAILBOX_OK) return false;
    for (unsigned i = 0; i < count; ++i) {
        kq::env::BuildEnvelope(envelope.data(), ekq::MSG_REQUEST, srcName, firstPacket + i, data.data(),
                             static_cast<uint32_t>(data.size()));
        int r;
        for (int tries = 0; (r = device.Write(envelope.data(), static_cast<uint32_t>(envelope.size()))) == MAILBOX_FULL &&
                            tries < 10000;
             ++tries)
            Sleep(1);
        if (r != MAILBOX_OK) return false;
    }
    return true;
}

int Reserved(const char* name, uint32_t sectionBytes) {
    std::string prefix = SessionPrefix(1), base = std::string("KQReceiver@") + name;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, (prefix + "Mutex_" + base).c_str());
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, (prefix + "Event_" + base).c_str());
    HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_RESERVE, 0, sectionBytes,
                                        (prefix + base).c_str());
    if (!mutex || !event || !section || !AskDevice(name, 1)) return 1;
    Say("asked");
    Sleep(INFINITE);
    return 0;
}

int Post(DWORD threadId, UINT message, WPARAM wParam) {
    if (PostThreadMessageA(threadId, message, wParam, 0)) {
        Say("posted");
        return 0;
    }
    std::printf("refused %lu\n", GetLastError());
    std::fflush(stdout);
    return 1;
}

int Sink(const char* name, uint32_t capacity) {
    CMailbox mailbox;
    std::string base = std::string("KQReceiver@") + name;
    if (mailbox.Create(base.c_str(), capacity, 1) != MAILBOX_OK) return 1;
    Say("ready");
    char line[256];
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::strncmp(line, "drain", 5) == 0) {
            unsigned n = 0;
            std::string packets;
            kq::Buffer record;
            int length;
            while ((length = mailbox.Read(&record)) >= 0) {
                kq::env::EnvelopeFields f;
                if (kq::env::ParseEnvelope(record.Data(), static_cast<size_t>(length), &f))
                    packets += " " + std::to_string(f.packetId);
                ++n;
            }
            std::printf("drained %u%s\n", n, packets.c_str());
            std::fflush(stdout);
        } else if (std::strncmp(line, "ask ", 4) == 0) {
            unsigned long first = 0, n = 0;
            if (std::sscanf(line + 4, "%lu %lu", &first, &n) != 2 ||
                !AskDevice(name, static_cast<uint32_t>(first), static_cast<unsigned>(n)))
                Say("error ask");
            else
                std::printf("asked %lu\n", n);
            std::fflush(stdout);
        } else if (std::strncmp(line, "quit", 4) == 0) {
            break;
        }
    }
    return 0;
}


// Packet ids of the answers read so far, and whether they came in order.
struct Received {
    kq::CLock lock;
    unsigned count = 0;
    uint32_t last = 0;
    bool inOrder = true;
    void Take(const uint8_t* record, int length) {
        kq::env::EnvelopeFields f;
        if (!kq::env::ParseEnvelope(record, static_cast<size_t>(length), &f)) return;
        auto held = lock.Lock();
        if (f.packetId != last + 1) inOrder = false;
        last = f.packetId;
        ++count;
    }
};

// Reads every waiting record; the number read.
unsigned ReadAll(CMailbox& mailbox, Received& received) {
    unsigned n = 0;
    kq::Buffer record;
    int length;
    while ((length = mailbox.Read(&record)) >= 0) {
        received.Take(record.Data(), length);
        ++n;
    }
    return n;
}

struct CycleHolder {
    CMailbox mailbox;
    Received received;
};

DWORD WINAPI CycleThread(void* context) {
    CycleHolder* h = static_cast<CycleHolder*>(context);
    for (;;) {
        if (h->mailbox.Lock(MailboxWait{INFINITE, nullptr}) != MAILBOX_OK) return 1;
        Sleep(40);
        ReadAll(h->mailbox, h->received);  // the lock is ours already; Read takes it once more
        h->mailbox.Unlock();
        Sleep(1);
    }
}

int CycleHold(const char* name, unsigned backlog) {
    static CycleHolder h;
    std::string base = std::string("KQReceiver@") + name;
    if (h.mailbox.Create(base.c_str(), 8192, 1) != MAILBOX_OK || !AskDevice(name, 1)) return 1;
    // One answer taken the ordinary way first: a module that has read once.
    for (DWORD start = GetTickCount(); h.received.count == 0; Sleep(10)) {
        ReadAll(h.mailbox, h.received);
        if (GetTickCount() - start > 10000) return 1;
    }
    if (!CreateThread(nullptr, 0, &CycleThread, &h, 0, nullptr) || !AskDevice(name, 2, backlog)) return 1;
    Say("cycling");
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        if (std::strncmp(line, "report", 6) != 0) continue;
        {
            auto held = h.received.lock.Lock();
            std::printf("got %u %d\n", h.received.count, h.received.inOrder ? 1 : 0);
        }
        std::fflush(stdout);
    }
    return 0;
}

struct Squatter {
    std::vector<HANDLE> mutexes;
    DWORD holdMs = 0;
    DWORD freeMs = 0;
    HANDLE held = nullptr;  // set once every mutex was taken the first time
};

DWORD WINAPI SquatThread(void* context) {
    Squatter* s = static_cast<Squatter*>(context);
    for (;;) {
        for (HANDLE m : s->mutexes) WaitForSingleObject(m, INFINITE);
        SetEvent(s->held);
        if (!s->freeMs) Sleep(INFINITE);
        Sleep(s->holdMs);
        for (HANDLE m : s->mutexes) ReleaseMutex(m);
        Sleep(s->freeMs);
    }
}

int Squat(const char* prefix, unsigned names, unsigned each, DWORD holdMs, DWORD freeMs) {
    static Squatter s;
    s.holdMs = holdMs;
    s.freeMs = freeMs;
    s.held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::string session = SessionPrefix(1);
    for (unsigned i = 0; i < names; ++i) {
        std::string name = std::string(prefix) + std::to_string(i);
        HANDLE m = CreateMutexA(nullptr, FALSE, (session + "Mutex_KQReceiver@" + name).c_str());
        if (!m) return 1;
        s.mutexes.push_back(m);
    }
    if (!s.held || !CreateThread(nullptr, 0, &SquatThread, &s, 0, nullptr) ||
        WaitForSingleObject(s.held, 10000) != WAIT_OBJECT_0)
        return 1;
    // In rounds, so that every name's backlog grows alike.
    const unsigned kRound = 50;
    for (unsigned first = 0; first < each; first += kRound) {
        unsigned n = each - first < kRound ? each - first : kRound;
        for (unsigned i = 0; i < names; ++i)
            if (!AskDevice((std::string(prefix) + std::to_string(i)).c_str(), first + 1, n)) return 1;
    }
    std::printf("asked %u\n", names * each);
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}

int Sinks(const char* prefix, unsigned count, uint32_t capacity, unsigned each) {
    std::vector<std::unique_ptr<CMailbox>> boxes;
    for (unsigned i = 0; i < count; ++i) {
        boxes.emplace_back(new CMailbox);
        std::string base = std::string("KQReceiver@") + prefix + std::to_string(i);
        if (boxes.back()->Create(base.c_str(), capacity, 1) != MAILBOX_OK) return 1;
    }
    for (unsigned i = 0; i < count; ++i)
        if (!AskDevice((std::string(prefix) + std::to_string(i)).c_str(), 1, each)) return 1;
    std::printf("asked %u\n", count * each);
    std::fflush(stdout);
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
        unsigned long i = 0;
        if (std::sscanf(line, "drain %lu", &i) != 1 || i >= count) continue;
        std::string packets;
        unsigned n = 0;
        kq::Buffer record;
        int length;
        while ((length = boxes[i]->Read(&record)) >= 0) {
            kq::env::EnvelopeFields f;
            if (kq::env::ParseEnvelope(record.Data(), static_cast<size_t>(length), &f))
                packets += " " + std::to_string(f.packetId);
            ++n;
        }
        std::printf("drained %u%s\n", n, packets.c_str());
        std::fflush(stdout);
    }
    return 0;
}

// Cuts a file that is mapped, which Windows refuses and Wine refuses through
// its own calls too: Wine runs a Unix program named by its Unix path.
bool CutUnderTheMapping(const char* path, uint32_t keep) {
    typedef char*(__cdecl * UnixName)(const WCHAR*);
    UnixName unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) return false;
    WCHAR wide[MAX_PATH];
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH)) return false;
    char* unix = unixName(wide);
    if (!unix) return false;
    std::string command = "/usr/bin/truncate -s " + std::to_string(keep) + " \"" + unix + "\"";
    HeapFree(GetProcessHeap(), 0, unix);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Wine does not wait for a Unix program: the size tells when it is done.
    for (int i = 0; i < 500; ++i, Sleep(20)) {
        WIN32_FILE_ATTRIBUTE_DATA info;
        if (GetFileAttributesExA(path, GetFileExInfoStandard, &info) && info.nFileSizeHigh == 0 &&
            info.nFileSizeLow == keep)
            return true;
    }
    return false;
}

int FileBacked(const char* name, uint32_t keep) {
    const uint32_t kSize = 64 * 1024, kRecordAt = 5000;
    char dir[MAX_PATH];
    if (!GetTempPathA(sizeof dir, dir)) return 1;
    std::string path = std::string(dir) + "kqfilebacked_" + std::to_string(GetCurrentProcessId()) + ".bin";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    std::string session = SessionPrefix(1), base = std::string("KQReceiver@") + name;
    HANDLE section = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, kSize, (session + base).c_str());
    unsigned char* view = section ? static_cast<unsigned char*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
    if (!view) return 1;
    kq::ring::InitRing(view, kSize);
    if (keep) {
        // One record of 10 bytes past the bytes kept: the writer reads it
        // to place the next one.
        ekq::PutU32(view + kRecordAt, 10);
        ekq::PutU32(view + kRecordAt + 4, 0);
        ekq::PutU32(view + ekq::kHeadOffsetField, kRecordAt);
        ekq::PutU32(view + ekq::kTailOffsetField, kRecordAt);
    }
    FlushViewOfFile(view, 0);
    UnmapViewOfFile(view);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, (session + "Mutex_" + base).c_str());
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, (session + "Event_" + base).c_str());
    if (!mutex || !event) return 1;
    if (!CutUnderTheMapping(path.c_str(), keep)) {
        Say("unsupported");
        return 3;
    }
    if (!AskDevice(name, 1)) return 1;
    Say("asked");
    Sleep(INFINITE);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string role = argc > 1 ? argv[1] : "";
    if (role == "hold" && argc > 3) return Hold(argv[2], std::atoi(argv[3]) != 0);
    if (role == "module-hold" && argc > 2) return ModuleHold(argv[2]);
    if (role == "keep" && argc > 4) return Keep(argv[2], argv[3], std::atoi(argv[4]) != 0);
    if (role == "sink" && argc > 3) return Sink(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    if (role == "reserved" && argc > 3)
        return Reserved(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    if (role == "post" && argc > 4)
        return Post(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0)), static_cast<UINT>(std::strtoul(argv[3], nullptr, 0)),
                    static_cast<WPARAM>(std::strtoul(argv[4], nullptr, 0)));
    if (role == "cycle-hold" && argc > 3) return CycleHold(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
    if (role == "squat" && argc > 6)
        return Squat(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)),
                     static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)), std::strtoul(argv[5], nullptr, 10),
                     std::strtoul(argv[6], nullptr, 10));
    if (role == "sinks" && argc > 5)
        return Sinks(argv[2], static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)),
                     static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)),
                     static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10)));
    if (role == "filebacked" && argc > 3)
        return FileBacked(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    std::fprintf(stderr, "usage: faultpeer hold|module-hold|keep|sink|reserved|post|cycle-hold|squat|sinks|filebacked ...\n");
    return 2;
}
