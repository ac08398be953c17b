#include "StallClient.h"

#include "Backoff.h"
#include "BenchSetup.h"
#include "ChildProcess.h"
#include "Envelope.h"
#include "Mailbox.h"
#include "eKQModule.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kqbench {

namespace {

// Room for a few answers only.
const uint32_t kCapacity = 256;
const DWORD kQuietMs = 300;

bool Ask(const std::string& name, unsigned n) {
    std::vector<unsigned char> status(ekq::BuildStatus(nullptr, 0, 0, kPrinterA));
    ekq::BuildStatus(status.data(), status.size(), 0, kPrinterA);
    std::vector<unsigned char> envelope(kq::env::kEnvelopeHeaderSize + status.size());
    CMailbox device;
    if (device.Open((std::string(ekq::kReceiverPrefix) + ekq::kDeviceName).c_str(), 1) != MAILBOX_OK) return false;
    for (unsigned i = 0; i < n; ++i) {
        kq::env::BuildEnvelope(envelope.data(), ekq::MSG_REQUEST, name.c_str(), i + 1, status.data(),
                             static_cast<uint32_t>(status.size()));
        int r;
        // The device drains its mailbox at once; a full one is a short wait.
        CBackoff backoff(1, 8);
        while ((r = device.Write(envelope.data(), static_cast<uint32_t>(envelope.size()))) == MAILBOX_FULL ||
               r == MAILBOX_BUSY)
            Sleep(backoff.Next());
        if (r != MAILBOX_OK) return false;
    }
    return true;
}

}  // namespace

int RunStallClient() {
    char name[32];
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
