#include "FloodWriter.h"

#include "Backoff.h"
#include "BenchSetup.h"
#include "ChildProcess.h"
#include "Envelope.h"
#include "Mailbox.h"
#include "eKQModule.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace kqbench {

namespace {

bool Flood(const std::string& prefix, unsigned long first, unsigned long n) {
    std::vector<unsigned char> status(ekq::BuildStatus(nullptr, 0, 0, kPrinterA));
    ekq::BuildStatus(status.data(), status.size(), 0, kPrinterA);
    std::vector<unsigned char> envelope(kq::env::kEnvelopeHeaderSize + status.size());
    CMailbox device;
    if (device.Open((std::string(ekq::kReceiverPrefix) + ekq::kDeviceName).c_str(), 1) != MAILBOX_OK) return false;
    for (unsigned long i = 0; i < n; ++i) {
        const std::string name = prefix + std::to_string(first + i);
        kq::env::BuildEnvelope(envelope.data(), ekq::MSG_REQUEST, name.c_str(), 1, status.data(),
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

int RunFloodWriter() {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "KBF%lu_", GetCurrentProcessId());
    Reply(std::string("ready ") + prefix);
    unsigned long written = 0;
    std::thread writer;
    ServeLines([&](const std::string& line) -> std::string {
        unsigned long n = 0;
        if (std::sscanf(line.c_str(), "flood %lu", &n) != 1) return "error unknown command " + line;
        if (writer.joinable()) writer.join();
        const unsigned long first = written;
        written += n;
        // Written while the client is timed; the end is reported then.
        writer = std::thread([prefix, first, n] {
            const DWORD start = GetTickCount();
            const bool ok = Flood(prefix, first, n);
            Reply(ok ? "flooded " + std::to_string(n) + " " + std::to_string(GetTickCount() - start)
                     : std::string("error the device's mailbox refused a request"));
        });
        return std::string();
    });
    if (writer.joinable()) writer.join();
    return 0;
}

}  // namespace kqbench
