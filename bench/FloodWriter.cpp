/*
 * Writes floods of status requests on a second thread, so that the command loop stays free to
 * read. Each flood command joins the last writer thread before it starts another, and the thread
 * itself prints the result when its flood is written.
 */
#include "FloodWriter.h"

#include "BenchSetup.h"
#include "ChildProcess.h"
#include "Mailbox.h"
#include "RawRequests.h"
#include "eKQModule.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace kqbench {

namespace {

bool Flood(const std::string& prefix, unsigned long first, unsigned long n) {
    return WriteStatusRequests(n, [&](unsigned long i) { return prefix + std::to_string(first + i); },
                               [](unsigned long) { return uint32_t{1}; });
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
        // Numbering goes on across floods: after "flood 1000" the next one begins at 1000 and
        // repeats no name of the first.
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
    // Lets a last flood finish; a std::thread destroyed while joinable would terminate the
    // process.
    if (writer.joinable()) writer.join();
    return 0;
}

}  // namespace kqbench
