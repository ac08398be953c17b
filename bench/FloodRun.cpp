/*
 * Compares a client's round trips with and without a flood of other requests. Flood::Run sets up
 * the registry, starts the service host, a client and a writer, warms the client up, and then
 * follows a block alone with a block during a flood in each round. RunBlock collects the client's
 * latencies into m_alone or m_flooded, and Round waits until the simulator's count shows the flood
 * worked off, so that the next quiet block starts without leftovers. A failed block or round ends
 * the run before the figures are printed.
 */
#include "FloodRun.h"

#include "BenchSetup.h"
#include "ChildProcess.h"
#include "HostControl.h"
#include "Samples.h"

#include <cstdio>
#include <string>
#include <vector>

namespace kqbench {

namespace {

const DWORD kBlockTimeoutMs = 600000;
const DWORD kDrainTimeoutMs = 1800000;

// Returns false so that a caller can report and give up in one statement.
bool Fail(const std::string& what) {
    std::fprintf(stderr, "kqbench: %s\n", what.c_str());
    return false;
}

bool StartWorker(ChildProcess& child, const std::string& args) {
    if (!child.Start("kqbench.exe", args)) return Fail("cannot start kqbench.exe " + args);
    // An empty prefix takes the first line whatever it says, so a worker's error text is reported
    // at once instead of after the time-out.
    std::string line = child.WaitLine("", 30000);
    if (line.compare(0, 5, "ready") != 0) return Fail(args + ": " + (line.empty() ? "no answer" : line));
    return true;
}

bool RunBlock(ChildProcess& client, unsigned n, Samples* samples) {
    std::string line;
    if (!client.Send("run " + std::to_string(n) + " status") || !client.ReadLine(line, kBlockTimeoutMs))
        return Fail("no timings from the client");
    std::vector<uint64_t> v;
    // The reply holds start, end, failures and then one latency per request. For n = 2, "done 1000
    // 9000 0 3500 4000" gives five numbers: a wall time of 8000 ns and latencies of 3500 and 4000.
    // A different count of numbers is refused.
    if (line.compare(0, 5, "done ") != 0 || !ParseNumbers(line.substr(5), v) || v.size() != 3u + n)
        return Fail("client: " + line.substr(0, 80));
    if (v[2] != 0) return Fail(std::to_string(v[2]) + " failed answers to the client");
    if (samples) {
        samples->Append(std::vector<uint64_t>(v.begin() + 3, v.end()));
        samples->AddWall(v[1] - v[0], n);
    }
    return true;
}

void PrintRow(const char* label, const Samples& s) {
    Summary x = s.Summarize();
    std::printf("  %-40s %10.1f %10.1f %8.0f %7zu\n", label, x.medianUs, x.p99Us, x.perSecond, x.count);
}

class Flood {
public:
    explicit Flood(const FloodOptions& o) : m_o(o) {}

    bool Run() {
        ScopedDeviceSetup setup;
        if (!setup.Ok()) return Fail("cannot set up printers and provider in the registry");
        if (DeviceRunning()) return Fail("a LocalDevice is already running; stop it first");
        if (!m_host.Start(std::string(), "0")) return Fail("the service host did not start the device");
        if (!StartWorker(m_client, "client LocalDevice") || !StartWorker(m_writer, "flood-writer")) return false;
        // Without samples, so these round trips stay out of the figures. The extra one ensures a
        // request even with warmup 0, before the first memory reading.
        if (!RunBlock(m_client, m_o.warmup + 1, nullptr)) return false;
        m_host.Stats(&m_handles, &m_privateBefore);
        for (unsigned r = 0; r < m_o.rounds; ++r) {
            std::printf("kqbench: flood round %u of %u\n", r + 1, m_o.rounds);
            std::fflush(stdout);
            if (!RunBlock(m_client, m_o.block, &m_alone)) return false;
            // The first rounds take the remainder: 10 requests in 3 rounds become 4, 3 and 3.
            const unsigned share = m_o.requests / m_o.rounds + (r < m_o.requests % m_o.rounds ? 1 : 0);
            if (!Round(share)) return false;
        }
        m_host.Stats(&m_handles, &m_privateAfter);
        if (m_host.Stop() != 0) return Fail("the service host did not end cleanly");
        Print();
        return true;
    }

private:
    // The client's block starts as the flood does; the flood is then worked
    // off to its end before the next round.
    bool Round(unsigned share) {
        const long before = m_host.SimCount("status");
        const DWORD start = GetTickCount();
        if (!m_writer.Send("flood " + std::to_string(share))) return Fail("the writer's input is closed");
        if (!RunBlock(m_client, m_o.block, &m_flooded)) return false;
        // Both the flood and the client's block add to the count: with 500 before, a share of 1000
        // and a block of 200, the round is done at 1700. Reaching that already here means the
        // flood was over no later than the block.
        const long target = before + static_cast<long>(share + m_o.block);
        if (m_host.SimCount("status") >= target) ++m_blocksPastTheFlood;
        const std::string flooded = m_writer.WaitLine("flooded", kDrainTimeoutMs);
        unsigned long n = 0, writeMs = 0;
        if (std::sscanf(flooded.c_str(), "flooded %lu %lu", &n, &writeMs) != 2) return Fail("the writer did not finish");
        m_writeMs += writeMs;
        while (m_host.SimCount("status") < target) {
            // The unsigned difference stays right when the tick count wraps to 0.
            if (GetTickCount() - start > kDrainTimeoutMs) return Fail("the flood was not worked off");
            Sleep(100);
        }
        m_floodMs += GetTickCount() - start;
        m_floodRequests += share;
        return true;
    }

    void Print() {
        std::printf("\nkqbench: %u flood requests from as many names without mailboxes, in %u rounds; "
                    "the client's blocks of %u round trips alone and during each flood\n",
                    m_o.requests, m_o.rounds, m_o.block);
        std::printf("\nround trips                                median us     p99 us    req/s   count\n");
        PrintRow("healthy client alone", m_alone);
        PrintRow("healthy client during the flood", m_flooded);
        Summary a = m_alone.Summarize(), f = m_flooded.Summarize();
        std::printf("\n  during / alone, medians %36.2f\n", a.medianUs > 0 ? f.medianUs / a.medianUs : 0);
        std::printf("  flood worked off at %.0f requests a second (%lu requests in %lu ms; written in %lu ms)\n",
                    m_floodMs ? 1000.0 * m_floodRequests / m_floodMs : 0.0, m_floodRequests, m_floodMs, m_writeMs);
        std::printf("  device private bytes %lu KB before, %lu KB after\n", m_privateBefore / 1024,
                    m_privateAfter / 1024);
        if (m_blocksPastTheFlood)
            std::printf("  (%u of %u flood blocks ended after their flood: those figures mix in quiet time)\n",
                        m_blocksPastTheFlood, m_o.rounds);
    }

    FloodOptions m_o;
    HostControl m_host;
    // Declared after m_host, so both are destroyed before it when a failed run leaves them going.
    ChildProcess m_client, m_writer;
    Samples m_alone, m_flooded;
    unsigned long m_handles = 0, m_privateBefore = 0, m_privateAfter = 0;
    unsigned long m_floodMs = 0, m_floodRequests = 0, m_writeMs = 0;
    unsigned m_blocksPastTheFlood = 0;
};

}  // namespace

int RunFlood(const FloodOptions& options) {
    Flood flood(options);
    return flood.Run() ? kExitOk : kExitFailed;
}

}  // namespace kqbench
