/*
 * Runs the soak from the parent process: it starts the service host and the clients, drives them
 * with text commands over their pipes and prints a verdict. Run sends warm-up traffic, takes a
 * base reading of the host, repeats Traffic until the requested number is reached, then takes a
 * second reading and collects the clients' own tallies. Traffic lets all clients work at once and,
 * when the stretch is long enough, ends a pass with ReleaseCycle on one of them. The first step
 * that fails prints its reason and ends the run as failed.
 */
#include "SoakRun.h"

#include "BenchSetup.h"
#include "ChildProcess.h"
#include "HostControl.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace kqbench {

namespace {

// Three minutes for a client to finish one command, a whole batch included.
const DWORD kCommandTimeoutMs = 180000;
// A fraction of the base and a limit on growth alone: 200 handles may become 210, 220 fail, and a
// shrinking figure passes.
const double kAllowedGrowth = 0.05;

using Options = SoakOptions;

// What a client sends right before its module is released.
const unsigned kBurst = 40;

// Returns false so that a caller can report and give up in one statement.
bool Fail(const std::string& what) {
    std::fprintf(stderr, "kqbench soak: %s\n", what.c_str());
    return false;
}

struct Stats {
    unsigned long handles = 0;
    unsigned long privateBytes = 0;
};

// Converted before subtracting, because unsigned arithmetic would turn a shrinking figure into a
// huge growth. A base of zero counts as no growth and avoids the division.
double Growth(unsigned long base, unsigned long now) {
    return base ? (static_cast<double>(now) - static_cast<double>(base)) / static_cast<double>(base) : 0;
}

// Holds the host, the clients and the running totals for one soak. m_clients and m_names grow
// together, so one index finds both a process and its module name.
class Soak {
public:
    explicit Soak(const Options& o) : m_o(o) {}

    bool Run() {
        ScopedDeviceSetup setup;
        if (!setup.Ok()) return Fail("cannot set up printers and provider in the registry");
        // Asked before the host starts, as a device that was already there would otherwise be the
        // one measured.
        if (DeviceRunning()) return Fail("a LocalDevice is already running; stop it first");
        if (!m_host.Start(std::string(), "0")) return Fail("the service host did not start the device");
        for (unsigned i = 0; i < m_o.clients; ++i) {
            m_clients.emplace_back(new ChildProcess);
            m_names.emplace_back();
            if (!m_clients.back()->Start("kqbench.exe", "soak-client")) return Fail("cannot start a soak client");
            std::string line = m_clients.back()->WaitLine("", 30000);
            if (line.compare(0, 6, "ready ") != 0) return Fail("soak client: " + line);
            // Skips the six characters of "ready " and keeps the module name, which the release
            // command needs later.
            m_names.back() = line.substr(6);
        }

        DWORD started = GetTickCount();
        // Warm-up: the same traffic as later, so caches, queues and heaps have
        // reached their working size before the first reading.
        unsigned long warm = m_o.requests / 10;
        // A tenth of the request count but at least 2000: 100000 requests warm up with 10000, 5000
        // with 2000.
        if (warm < 2000) warm = 2000;
        // Passed by reference through all Traffic calls, so the turn of which client is released
        // carries on from stretch to stretch.
        unsigned round = 0;
        if (!Traffic(warm, round)) return false;
        Stats base;
        if (!m_host.Stats(&base.handles, &base.privateBytes)) return Fail("no stats from the host");
        std::printf("soak: warm-up %lu requests; handles=%lu private=%lu\n", m_sent, base.handles, base.privateBytes);
        std::fflush(stdout);

        unsigned long warmSent = m_sent;
        DWORD measured = GetTickCount();
        // Progress is shown about five times; fewer than 5 requests would give a step of 0, hence
        // the floor of 1.
        unsigned long step = m_o.requests / 5 ? m_o.requests / 5 : 1, nextShow = step;
        while (m_sent - warmSent < m_o.requests) {
            // Cannot wrap below zero, since the loop condition keeps the measured count under the
            // request count.
            unsigned long left = m_o.requests - (m_sent - warmSent);
            if (!Traffic(left < step ? left : step, round)) return false;
            if (m_sent - warmSent >= nextShow) {
                Stats now;
                m_host.Stats(&now.handles, &now.privateBytes);
                double s = (GetTickCount() - measured) / 1000.0;
                std::printf("soak: %lu requests in %.0f s (%.0f/s); handles=%lu private=%lu\n", m_sent - warmSent, s,
                            s > 0 ? (m_sent - warmSent) / s : 0, now.handles, now.privateBytes);
                std::fflush(stdout);
                nextShow += step;
            }
        }
        // Read while the clients are still running, as the base was, so both readings see the same
        // set of processes.
        Stats end;
        if (!m_host.Stats(&end.handles, &end.privateBytes)) return Fail("no stats from the host");

        unsigned long sent = 0, answered = 0, dropped = 0, errors = 0;
        for (auto& c : m_clients) {
            if (!c->Send("report")) return Fail("a soak client is gone");
            std::string line = c->WaitLine("report ", kCommandTimeoutMs);
            unsigned long s, a, d, e;
            if (std::sscanf(line.c_str(), "report %lu %lu %lu %lu", &s, &a, &d, &e) != 4)
                return Fail("no report from a soak client");
            sent += s;
            answered += a;
            dropped += d;
            errors += e;
            // Prints the client's error lines until "end", or until none arrives for ten seconds.
            for (std::string l; c->ReadLine(l, 10000) && l != "end";) std::printf("soak: client %lu %s\n", c->Pid(), l.c_str());
        }
        int hostExit = m_host.Stop();

        double hg = Growth(base.handles, end.handles), pg = Growth(base.privateBytes, end.privateBytes);
        // Sums over all clients, warm-up included. A request neither answered nor dropped breaks
        // the equality even when no client noted an error.
        bool exact = errors == 0 && sent == answered + dropped;
        bool flat = hg <= kAllowedGrowth && pg <= kAllowedGrowth;
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        std::printf("\nsoak: %lu cores, %u client processes, window %u, %u releases\n", si.dwNumberOfProcessors,
                    m_o.clients, m_o.window, m_releases);
        std::printf("soak: %lu requests sent (%lu after warm-up) in %.0f s: %lu answered exactly once, "
                    "%lu dropped for released modules, %lu wrong or extra answers, %lu provider failures scripted\n",
                    sent, sent - warmSent, (GetTickCount() - started) / 1000.0, answered, dropped, errors,
                    m_scriptedFailures);
        std::printf("soak: device handles %lu -> %lu (%+.1f%%), private bytes %lu -> %lu (%+.1f%%), limit +%.0f%%\n",
                    base.handles, end.handles, hg * 100, base.privateBytes, end.privateBytes, pg * 100,
                    kAllowedGrowth * 100);
        std::printf("soak: host exit code %d\n", hostExit);
        bool pass = exact && flat && hostExit == 0;
        std::printf("soak: %s\n", pass ? "PASS" : "FAIL");
        return pass;
    }

private:
    // One stretch of traffic of about n requests: every client mixes its share
    // at once; then one client sends a burst and is released with it in flight.
    bool Traffic(unsigned long n, unsigned& round) {
        while (n > 0) {
            // Sets aside 41 requests for a release, the burst of 40 and the settling one, if every
            // client still gets at least one. With 4 clients and n = 1000, share is 959 / 4 = 239
            // (batch permitting), done is 956 + 41 = 997, and the 3 left make a last pass of one
            // request per client.
            unsigned long reserve = n > m_o.clients + kBurst + 1 ? kBurst + 1 : 0;
            unsigned long share = (n - reserve) / m_o.clients;
            if (share > m_o.batch) share = m_o.batch;
            if (share == 0) share = 1;
            // The provider fails one status request somewhere in the batch.
            if (m_host.Sim("next status fail -3") != "ok") return Fail("sim did not take the script");
            ++m_scriptedFailures;
            std::string mix = "mix " + std::to_string(share) + " " + std::to_string(m_o.window);
            // Commands go to all clients before any reply is read. Sending and reading in one loop
            // would make the clients take turns instead of loading the device together.
            for (auto& c : m_clients)
                if (!c->Send(mix)) return Fail("a soak client is gone");
            for (auto& c : m_clients) {
                std::string line;
                if (!c->ReadLine(line, kCommandTimeoutMs) || line.compare(0, 6, "mixed ") != 0)
                    return Fail("client " + std::to_string(c->Pid()) + ": " + (line.empty() ? "no answer" : line));
            }
            m_sent += share * m_o.clients;
            // Comes after every "mixed" line, so the burst is the traffic in flight at the
            // release. With 4 clients the turn goes 0, 1, 2, 3, 0.
            if (reserve && !ReleaseCycle(round++ % m_o.clients)) return false;
            unsigned long done = share * m_o.clients + reserve;
            n = n > done ? n - done : 0;
        }
        return true;
    }

    bool ReleaseCycle(unsigned index) {
        ChildProcess& c = *m_clients[index];
        std::string line;
        if (!c.Send("burst " + std::to_string(kBurst)) || !c.ReadLine(line, kCommandTimeoutMs) ||
            line.compare(0, 5, "sent ") != 0)
            return Fail("burst: " + line);
        // Has to fall between "sent", when the burst is on its way, and "settle", which turns the
        // burst's missing answers into dropped ones.
        std::string rc = m_host.Command("release " + m_names[index]);
        if (rc != "host: release rc=0") return Fail("release: " + rc);
        ++m_releases;
        if (!c.Send("settle") || !c.ReadLine(line, kCommandTimeoutMs) || line.compare(0, 8, "settled ") != 0)
            return Fail("settle: " + line);
        // The burst and the one request of settle, matching the reserve taken in Traffic.
        m_sent += kBurst + 1;
        m_dropped += std::strtoul(line.c_str() + 8, nullptr, 10);
        return true;
    }

    Options m_o;
    HostControl m_host;
    std::vector<std::unique_ptr<ChildProcess>> m_clients;
    std::vector<std::string> m_names;
    unsigned long m_sent = 0;
    unsigned m_releases = 0;
    unsigned long m_dropped = 0;
    unsigned long m_scriptedFailures = 0;
};

}  // namespace

int RunSoak(const SoakOptions& options) {
    Soak soak(options);
    return soak.Run() ? kExitOk : kExitFailed;
}

}  // namespace kqbench
