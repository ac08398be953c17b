// Second process for the communicator tests: opens mailboxes and
// communicators by name and writes, reads, holds or answers as told.
//   [--trace file] write <mailbox> <hex|->           exit: Write result (or Open result)
//   [--trace file] readone <mailbox> <capacity> <readyEvent> <outFile>
//   hold <mailbox> <heldEvent>                      takes the mutex and never lets go
//   [--trace file] echo <name> <readyEvent>         answers every message (type + 1) until type 0xFFFF
//   [--trace file] comm <name> <size> <scope> [<readyEvent> <releaseEvent>]   exit: Create result
//   [--trace file] prefix <count>                    makes prefixed names (0: one unprefixed)
//   [--trace file] badmutex                          a mutex name that cannot be created
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CCommunicator.h"
#include "Mailbox.h"
#include "TermServ.h"

namespace {
std::vector<unsigned char> FromHex(const char* s) {
    std::vector<unsigned char> out;
    if (strcmp(s, "-") == 0) return out;
    for (size_t i = 0; s[i] && s[i + 1]; i += 2) {
        char b[3] = {s[i], s[i + 1], 0};
        out.push_back((unsigned char)strtoul(b, nullptr, 16));
    }
    return out;
}

void Signal(const char* name) {
    HANDLE e = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
    if (e) {
        SetEvent(e);
        CloseHandle(e);
    }
}

HANDLE g_quit = nullptr;
CCommunicator g_comm;

int EchoHandler(int kind, void* record, void*) {
    if (kind != 0) return 0;
    ReceivedMessage* m = static_cast<ReceivedMessage*>(record);
    g_comm.Send(m->type + 1, m->packetId, m->srcName, m->data, m->dataLength);
    if (m->type == 0xFFFF) SetEvent(g_quit);
    return 1;
}
}  // namespace

int main(int argc, char** argv) {
    int a = 1;
    if (argc > 2 && strcmp(argv[1], "--trace") == 0) {
        SetEnvironmentVariableA("EKQ_TRACE_FILE", argv[2]);
        SetEnvironmentVariableA("EKQ_TRACE_FLUSH", "1");
        a = 3;
    }
    if (argc <= a) return 200;
    const std::string cmd = argv[a];
    char** v = argv + a + 1;
    int n = argc - a - 1;

    if (cmd == "write" && n == 2) {
        CMailbox box;
        int r = box.Open(v[0], 1);
        if (r != 0) return r;
        std::vector<unsigned char> bytes = FromHex(v[1]);
        return box.Write(bytes.data(), uint32_t(bytes.size()));
    }
    if (cmd == "readone" && n == 4) {
        CMailbox box;
        int r = box.Create(v[0], uint32_t(strtoul(v[1], nullptr, 10)), 1);
        if (r != 0) return r;
        Signal(v[2]);
        if (WaitForSingleObject(box.EventHandle(), 30000) != WAIT_OBJECT_0) return 201;
        kq::Buffer buffer;
        int length = box.Read(&buffer);
        if (length < 0) return length;
        FILE* f = fopen(v[3], "wb");
        if (!f) return 202;
        fwrite(buffer.Data(), 1, size_t(length), f);
        fclose(f);
        return length;
    }
    if (cmd == "hold" && n == 2) {
        CMailbox box;
        if (box.Open(v[0], 1) != 0) return 203;
        if (box.Lock(MailboxWait{INFINITE, nullptr}) != MAILBOX_OK) return 204;
        Signal(v[1]);
        Sleep(INFINITE);
        return 0;
    }
    if (cmd == "echo" && n == 2) {
        g_quit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        int r = g_comm.Create(v[0], 4096, 1, EchoHandler, nullptr);
        if (r != 0) return r;
        Signal(v[1]);
        DWORD w = WaitForSingleObject(g_quit, 60000);
        g_comm.Close(true);  // the last answer still goes out
        return w == WAIT_OBJECT_0 ? 0 : 204;
    }
    if (cmd == "comm" && (n == 3 || n == 5)) {
        CCommunicator c;
        int r = c.Create(v[0], atoi(v[1]), atoi(v[2]), nullptr, nullptr);
        if (n == 5 && r == 0) {
            Signal(v[3]);
            HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, v[4]);
            if (release) {
                WaitForSingleObject(release, 60000);
                CloseHandle(release);
            }
        }
        c.Close(true);  // what arrived is still taken (and traced)
        return r;
    }
    if (cmd == "badmutex" && n == 0) {
        CMutex m;
        return m.Create(nullptr, FALSE, "NoSuchNamespace\\x");
    }
    if (cmd == "prefix" && n == 1) {
        int count = atoi(v[0]);
        char name[64];
        if (count == 0) {
            strcpy(name, "Mutex_x");
            AddSessionPrefix(name, sizeof name, 0);
        }
        for (int i = 0; i < count; ++i) {
            strcpy(name, "Mutex_x");
            AddSessionPrefix(name, sizeof name, 1 + i % 2);
        }
        return 0;
    }
    return 200;
}
