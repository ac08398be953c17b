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
#include "CCommunicator.h"
#include "Envelope.h"
#include "Mailbox.h"
#include "TermServ.h"
#include "eKQModule.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
    std::vector<unsigned char> envelope(kqenv::kEnvelopeHeaderSize + data.size());
    CMailbox device;
    std::string base = std::string("KQReceiver@") + ekq::kDeviceName;
    if (device.Open(base.c_str(), 1) != MAILBOX_OK) return false;
    for (unsigned i = 0; i < count; ++i) {
        kqenv::BuildEnvelope(envelope.data(), ekq::MSG_REQUEST, srcName, firstPacket + i, data.data(),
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
            void* record = nullptr;
            int length;
            while ((length = mailbox.Read(&record)) >= 0) {
                kqenv::EnvelopeFields f;
                if (kqenv::ParseEnvelope(static_cast<unsigned char*>(record), static_cast<size_t>(length), &f))
                    packets += " " + std::to_string(f.packetId);
                std::free(record);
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
    std::fprintf(stderr, "usage: faultpeer hold|module-hold|keep|sink|reserved|post ...\n");
    return 2;
}
