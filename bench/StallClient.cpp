/*
 * Plays a module that puts status requests into the device under its own name and leaves the
 * answers unread. The mailbox is created before "ready" is printed, so the parent's first command
 * finds it in place. After that one loop serves the parent's lines: stall writes requests, drain
 * empties the mailbox and counts.
 */
#include "StallClient.h"

#include "BenchSetup.h"
#include "ChildProcess.h"
#include "Mailbox.h"
#include "RawRequests.h"
#include "eKQModule.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kqbench {

namespace {

// Room for a few answers only.
const uint32_t kCapacity = 256;
// Measured from the last record read, not from the start of the drain, so a long backlog is read
// to its end.
const DWORD kQuietMs = 300;

bool Ask(const std::string& name, unsigned n) {
    return WriteStatusRequests(n, [&](unsigned long) { return name; },
                               [](unsigned long i) { return static_cast<uint32_t>(i + 1); });
}

}  // namespace

int RunStallClient() {
    char name[32];
    // The process id keeps the names of several such clients apart.
    std::snprintf(name, sizeof name, "KBS%lu", GetCurrentProcessId());
    CMailbox own;
    if (own.Create((std::string(ekq::kReceiverPrefix) + name).c_str(), kCapacity, 1) != MAILBOX_OK) {
        Reply("error mailbox not created");
        return 1;
    }
    Reply(std::string("ready ") + name);
    ServeLines([&](const std::string& line) -> std::string {
        unsigned long n = 0;
        if (std::sscanf(line.c_str(), "stall %lu", &n) == 1)
            return Ask(name, static_cast<unsigned>(n)) ? "stalled " + std::to_string(n) : "error ask failed";
        if (line == "drain") {
            unsigned long got = 0;
            DWORD quietSince = GetTickCount();
            while (GetTickCount() - quietSince < kQuietMs) {
                kq::Buffer record;
                if (own.Read(&record) >= 0) {
                    ++got;
                    quietSince = GetTickCount();
                } else {
                    // Wakes on the mailbox's event or after 20 ms, so the quiet time is still
                    // checked when nothing arrives.
                    WaitForSingleObject(own.EventHandle(), 20);
                }
            }
            return "drained " + std::to_string(got);
        }
        return "error unknown command " + line;
    });
    return 0;
}

}  // namespace kqbench
