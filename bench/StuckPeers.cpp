/*
 * Plays two kinds of awkward module, each driven by lines from the parent. The holder reads its
 * answers on a second thread that keeps the mailbox locked nearly all the time, while the command
 * loop goes on sending requests and reporting. The sinks are mailboxes of one process that ask for
 * more answers than they have room for and never read. Both write their requests through Ask,
 * straight into the device's mailbox.
 */
#include "StuckPeers.h"

#include "Backoff.h"
#include "BenchSetup.h"
#include "ChildProcess.h"
#include "Envelope.h"
#include "Mailbox.h"
#include "RawRequests.h"
#include "eKQModule.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace kqbench {

namespace {

// Status request envelopes from srcName, packet ids first, first + 1, ...,
// written straight into the device's mailbox.
bool Ask(const std::string& srcName, uint32_t first, unsigned n) {
    return WriteStatusRequests(n, [&](unsigned long) { return srcName; },
                               [&](unsigned long i) { return first + static_cast<uint32_t>(i); });
}

// Shared by the command loop and HoldCycle. The counters are atomic because report reads them
// while the cycle updates them.
struct Holder {
    CMailbox own;
    std::atomic<unsigned> got{0};
    std::atomic<uint32_t> last{0};
    std::atomic<bool> inOrder{true};

    void ReadAll() {
        kq::Buffer record;
        int length;
        while ((length = own.Read(&record)) >= 0) {
            kq::env::EnvelopeFields f;
            if (kq::env::ParseEnvelope(record.Data(), static_cast<size_t>(length), &f)) {
                // last starts at 0 and the first request has id 1, so answers must count 1, 2, 3.
                // After 1, 3 the flag drops for good, though counting goes on from 3.
                if (f.packetId != last + 1) inOrder = false;
                last = f.packetId;
                ++got;
            }
        }
    }
};

DWORD WINAPI HoldCycle(void* context) {
    Holder* h = static_cast<Holder*>(context);
    for (;;) {
        if (h->own.Lock(MailboxWait{INFINITE, nullptr}) != MAILBOX_OK) return 1;
        Sleep(40);
        h->ReadAll();  // Read takes the lock once more, which is ours already
        // The lock is free just for the short sleep that follows; without that sleep the thread
        // could take it again before a writer got in.
        h->own.Unlock();
        Sleep(1);
    }
}

}  // namespace

int RunHolderClient() {
    char name[32];
    std::snprintf(name, sizeof name, "KBH%lu", GetCurrentProcessId());
    // Static because the thread works on it without end and must not be left with a dead stack
    // frame.
    static Holder h;
    if (h.own.Create((std::string(ekq::kReceiverPrefix) + name).c_str(), 8192, 1) != MAILBOX_OK) {
        Reply("error mailbox not created");
        return 1;
    }
    Reply(std::string("ready ") + name);
    // Runs on across hold commands, so ids never restart and the order check spans them all.
    uint32_t next = 1;
    bool cycling = false;
    ServeLines([&](const std::string& line) -> std::string {
        unsigned long n = 0;
        if (std::sscanf(line.c_str(), "hold %lu", &n) == 1) {
            if (!cycling) {
                // A module that has read once: its answers then have the
                // limits of an established destination.
                if (!Ask(name, next++, 1)) return "error ask failed";
                CBackoff backoff(5, 40);
                for (DWORD start = GetTickCount(); h.got == 0; Sleep(backoff.Next())) {
                    h.ReadAll();
                    if (GetTickCount() - start > 30000) return "error no first answer";
                }
                // From here on the thread alone calls ReadAll; the command loop's own reading
                // ended with the first answer.
                if (!CreateThread(nullptr, 0, &HoldCycle, &h, 0, nullptr)) return "error no thread";
                cycling = true;
            }
            if (!Ask(name, next, static_cast<unsigned>(n))) return "error ask failed";
            next += static_cast<uint32_t>(n);
            return "holding " + std::to_string(n);
        }
        if (line == "report") return "got " + std::to_string(h.got.load()) + " " + (h.inOrder ? "1" : "0");
        return "error unknown command " + line;
    });
    return 0;
}

int RunStuckSinks() {
    std::vector<std::unique_ptr<CMailbox>> sinks;
    char prefix[32];
    // The underscore keeps process id and index apart, and the index alone finds a sink's name
    // again.
    std::snprintf(prefix, sizeof prefix, "KBK%lu_", GetCurrentProcessId());
    Reply("ready");
    ServeLines([&](const std::string& line) -> std::string {
        unsigned long total = 0;
        if (std::sscanf(line.c_str(), "make %lu", &total) != 1) return "error unknown command " + line;
        // Only new sinks ask: "make 100" and then "make 300" adds 200 and writes 600 requests. A
        // total already reached adds nothing and returns the present count.
        const size_t first = sinks.size();
        while (sinks.size() < total) {
            std::string name = prefix + std::to_string(sinks.size());
            sinks.emplace_back(new CMailbox);
            // Room for one status answer (62 bytes with its record header).
            if (sinks.back()->Create((std::string(ekq::kReceiverPrefix) + name).c_str(), 64, 1) != MAILBOX_OK)
                return "error mailbox not created";
        }
        for (size_t i = first; i < sinks.size(); ++i)
            if (!Ask(prefix + std::to_string(i), 1, 3)) return "error ask failed";
        return "made " + std::to_string(sinks.size());
    });
    return 0;
}

}  // namespace kqbench
