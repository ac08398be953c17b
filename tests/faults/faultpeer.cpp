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
//       "drain" reads every waiting record and prints "drained <n>"
#include "CCommunicator.h"
#include "Mailbox.h"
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

void StoreU32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

int Hold(const char* base, bool scribble) {
    static CMailbox mailbox;
    if (mailbox.Open(base, 1) != MAILBOX_OK || !mailbox.Lock()) return 1;
    if (scribble) {
        // headOffset and tailOffset beyond the segment: no reader may follow them.
        StoreU32(mailbox.View() + 4, 0x7FFFFFF0u);
        StoreU32(mailbox.View() + 8, 0x7FFFFFF0u);
    }
    Say("locked");
    Sleep(INFINITE);
    return 0;
}

int Ignore(int, void*, void*) { return 0; }

int ModuleHold(const char* name) {
    static CCommunicator module;
    if (module.Create(name, 8192, 1, &Ignore, nullptr) != 0) return 1;
    static CMailbox own;
    std::string base = std::string("KQReceiver@") + name;
    if (own.Open(base.c_str(), 1) != MAILBOX_OK || !own.Lock()) return 1;
    std::vector<unsigned char> status(ekq::BuildStatus(nullptr, 0, 0, "LPT Printer A"));
    ekq::BuildStatus(status.data(), status.size(), 0, "LPT Printer A");
    if (module.Send(ekq::MSG_REQUEST, 1, ekq::kDeviceName, status.data(), static_cast<uint32_t>(status.size())) != 0)
        return 1;
    Say("locked");
    Sleep(INFINITE);
    return 0;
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
            void* record = nullptr;
            while (mailbox.Read(&record) >= 0) {
                std::free(record);
                ++n;
            }
            std::printf("drained %u\n", n);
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
    if (role == "sink" && argc > 3) return Sink(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
    std::fprintf(stderr, "usage: faultpeer hold|module-hold|sink ...\n");
    return 2;
}
