/*
 * Drives the benchmark: it starts worker processes and a device host, has the workers time round
 * trips in blocks, and prints medians, rates and ratios against goals. RunBenchmarks builds one
 * Bench, whose Run goes through the main, trace, pending and stuck phases in turn and prints at
 * the end if all succeeded. The main phase has to come first, because it starts the floor workers
 * that the pending and stuck phases measure beside. Workers are spoken to in text lines: RunBlock
 * sends a command, reads back timings and adds them to a Samples in the shared Figures. Each phase
 * starts and stops its own host, while the client processes live through all of them. Any failure
 * is written to stderr and ends the run without the tables.
 */
#include "BenchRun.h"

#include "Backoff.h"
#include "BenchSetup.h"
#include "ChildProcess.h"
#include "HostControl.h"
#include "Samples.h"
#include "eKQModule.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kqbench {

namespace {

// The limit for one worker's timing line, five minutes. RunBlock reads the workers one after the
// other, so the limit starts anew for each of them.
const DWORD kBlockTimeoutMs = 300000;

using Options = FiguresOptions;

// The result is false in every case, so that a caller can report and give up in one return
// statement. Messages go to stderr and stay out of the figures on stdout.
bool Fail(const std::string& what) {
    std::fprintf(stderr, "kqbench: %s\n", what.c_str());
    return false;
}

// Sends "run <n> <kind>" to every worker at once, then collects the timings.
bool RunBlock(const std::vector<ChildProcess*>& workers, unsigned n, const char* kind, Samples* samples) {
    // A null kind sends "run <n>" alone, the form used for the floor and pipe clients, which have
    // one kind of round trip.
    std::string command = "run " + std::to_string(n) + (kind ? std::string(" ") + kind : std::string());
    // All commands go out before the first answer is read. Reading inside this loop would make the
    // workers run one after another, and a block of many clients would no longer measure them side
    // by side.
    for (ChildProcess* w : workers)
        if (!w->Send(command)) return Fail("a worker's input is closed");
    // The block's wall time runs from the earliest start to the latest end. With workers at 100 to
    // 900 and 120 to 950 it is 850, for 2n requests. This needs the workers to read the same
    // clock, which the performance counter gives them.
    uint64_t first = UINT64_MAX, last = 0, total = 0;
    for (ChildProcess* w : workers) {
        std::string line;
        if (!w->ReadLine(line, kBlockTimeoutMs)) return Fail("no timings from worker " + std::to_string(w->Pid()));
        // A worker whose round trip failed answers with its error text instead of "done ...", so
        // that text is passed on as the reason.
        if (line.compare(0, 5, "done ") != 0) return Fail("worker " + std::to_string(w->Pid()) + ": " + line);
        std::vector<uint64_t> v;
        // The numbers are start, end, unexpected answers, then one time per request: for n = 2,
        // "done 100 900 0 300 350" gives five numbers, and 5 - 3 = 2. The size is tested against 3
        // first because the subtraction is unsigned and would wrap for a shorter line.
        if (!ParseNumbers(line.substr(5), v) || v.size() < 3 || v.size() - 3 != n)
            return Fail("bad timings: " + line.substr(0, 80));
        // A time taken from an answer of the wrong kind does not measure this request, so a single
        // one gives up the block.
        if (v[2] != 0) return Fail(std::to_string(v[2]) + " unexpected answers in a block of " + kind);
        first = std::min(first, v[0]);
        last = std::max(last, v[1]);
        total += n;
        // The three leading numbers are left out, so that only round-trip times reach the median
        // and p99. Warm-up blocks pass a null samples and their timings are dropped.
        if (samples) samples->Append(std::vector<uint64_t>(v.begin() + 3, v.end()));
    }
    if (samples) samples->AddWall(last - first, total);
    return true;
}

// Starts another kqbench.exe in the role that args names and returns once it has said "ready", or
// fails after 30 seconds. Callers can therefore send commands at once, and a client started after
// its server finds the server up.
bool StartWorker(ChildProcess& child, const std::string& args, std::string* readyLine = nullptr) {
    if (!child.Start("kqbench.exe", args)) return Fail("cannot start kqbench.exe " + args);
    std::string line = child.WaitLine("", 30000);
    if (line.compare(0, 5, "ready") != 0) return Fail(args + ": " + (line.empty() ? "no answer" : line));
    if (readyLine) *readyLine = line;
    return true;
}

// Samples without a rate get a dash in the req/s column, so that a missing rate is not read as a
// rate of zero.
void PrintRow(const char* label, const Samples& s) {
    Summary x = s.Summarize();
    if (x.perSecond > 0)
        std::printf("  %-44s %9.1f %9.1f %9.0f %7zu\n", label, x.medianUs, x.p99Us, x.perSecond, x.count);
    else
        std::printf("  %-44s %9.1f %9.1f %9s %7zu\n", label, x.medianUs, x.p99Us, "-", x.count);
}

// Median of a over median of b; 0 stands for "no ratio" when b has no median above zero, which
// keeps the division defined.
double Ratio(const Samples& a, const Samples& b) {
    double d = b.Summarize().medianUs;
    return d > 0 ? a.Summarize().medianUs / d : 0;
}

// The same for requests per second, where a larger value means that a was faster.
double Rate(const Samples& a, const Samples& b) {
    double d = b.Summarize().perSecond;
    return d > 0 ? a.Summarize().perSecond / d : 0;
}

// Requests per second of a over b, with a floor as goal.
void PrintRateRatio(const char* label, const Samples& a, const Samples& b, double goal) {
    // A goal of 0 prints the ratio without a verdict. The goal is a lower bound here, since higher
    // rates are better; PrintRatio compares medians and takes its goal as an upper bound.
    Summary x = a.Summarize(), y = b.Summarize();
    double r = y.perSecond > 0 ? x.perSecond / y.perSecond : 0;
    std::printf("  %-44s %6.2f   (%.0f / %.0f req/s)", label, r, x.perSecond, y.perSecond);
    if (goal > 0) std::printf("  goal >= %.2f: %s", goal, r >= goal ? "met" : "NOT met");
    std::printf("\n");
}

void PrintRatio(const char* label, const Samples& a, const Samples& b, double goal = 0) {
    Summary x = a.Summarize(), y = b.Summarize();
    double r = Ratio(a, b);
    std::printf("  %-44s %6.2f   (%.1f / %.1f us)", label, r, x.medianUs, y.medianUs);
    if (goal > 0) std::printf("  goal <= %.2f: %s", goal, r <= goal ? "met" : "NOT met");
    std::printf("\n");
}

// The samples of all phases, filled block by block over the rounds and read by Print. The vectors
// run parallel to the option lists, except that stuck, stuckFloor and stuckIdleCpu have the
// "alone" level in front: entry i belongs to Options::stuck[i - 1].
struct Figures {
    Samples floor, echo, unknown, pipe;
    std::vector<Samples> device;  // per entry of Options::clients
    Samples echoMany;             // the communicator echo with the most clients
    Samples stalled;              // the most clients but one, beside one that never reads
    Samples held;                 // the most clients but one, beside one that holds its lock 40 ms of 41
    Samples traceOff, traceOn;
    std::vector<Samples> pending;       // per entry of Options::pending
    std::vector<Samples> pendingFloor;  // the floor measured beside each
    // One client alone (first), then beside each level of Options::stuck.
    std::vector<Samples> stuck, stuckFloor;
    std::vector<double> stuckIdleCpu;  // percent of a core while idle
};

// Good for one run: the samples and the lists of per-level figures are appended to and not
// cleared, so a second Run would mix its figures with those of the first.
class Bench {
public:
    explicit Bench(const Options& o) : m_o(o) {}

    bool Run() {
        // Declared first and kept until Run returns, so that the setup stands while every phase
        // starts its host.
        ScopedDeviceSetup setup;
        if (!setup.Ok()) return Fail("cannot set up printers and provider in the registry");
        // The phases start hosts of their own with chosen trace masks, so a device that is already
        // running ends the run before any client is started.
        if (DeviceRunning()) return Fail("a LocalDevice is already running; stop it first");
        // The list of client counts must not be empty, since the largest entry is read straight
        // away. That many client processes are started once, and smaller counts use the first few
        // of them: with 1, 4 and 8 there are eight processes.
        unsigned most = *std::max_element(m_o.clients.begin(), m_o.clients.end());
        m_clients.resize(most);
        for (auto& c : m_clients) {
            c.reset(new ChildProcess);
            if (!StartWorker(*c, "client LocalDevice")) return false;
        }
        // MainPhase also fills in the message sizes and the echo's name. Print comes last because
        // it reads what all four phases left behind.
        if (!MainPhase()) return false;
        if (!TracePhase()) return false;
        if (!PendingPhase()) return false;
        if (!StuckPhase()) return false;
        Print();
        return true;
    }

private:
    // The first n clients as borrowed pointers; m_clients keeps the ownership. Asking for more
    // than there are gives all of them.
    std::vector<ChildProcess*> Clients(unsigned n) {
        std::vector<ChildProcess*> out;
        for (unsigned i = 0; i < n && i < m_clients.size(); ++i) out.push_back(m_clients[i].get());
        return out;
    }

    bool StartHost(std::unique_ptr<HostControl>& host, const std::string& trace, const char* mask) {
        // Assigning the new HostControl before Start leaves the caller owning it even when Start
        // or the warm-up fails.
        host.reset(new HostControl);
        if (!host->Start(trace, mask)) return Fail("the service host did not start the device");
        // Fills the address cache and the paths of every client.
        return RunBlock(Clients(static_cast<unsigned>(m_clients.size())), m_o.warmup / 2 + 1, "status", nullptr);
    }

    bool MainPhase() {
        std::unique_ptr<HostControl> host;
        if (!StartHost(host, std::string(), "0")) return false;
        // The device's own client reports how large a status request and its answer are, so the
        // peers below can be started with matching sizes. A failed Send leaves the text empty,
        // which the sscanf check then reports.
        std::string size = m_clients[0]->Send("probe") ? m_clients[0]->WaitLine("", 30000) : std::string();
        unsigned request = 0, answer = 0;
        if (std::sscanf(size.c_str(), "size %u %u", &request, &answer) != 2) return Fail("probe: " + size);
        m_requestBytes = request;
        m_answerBytes = answer;

        // Peers that carry the same bytes as a status request and its answer.
        char tag[32];
        // The process id goes into the names of the floor, pipe and echo peers, so two runs at the
        // same time do not meet on one name.
        std::snprintf(tag, sizeof tag, "%lu", GetCurrentProcessId());
        std::string echoName = std::string("KBE") + tag;
        // The floor pair are members because later phases measure against them again. The other
        // peers are locals and last for this phase.
        ChildProcess& floorEcho = m_floorEcho;
        ChildProcess& floorClient = m_floorClient;
        ChildProcess pipeServer, pipeClient, commEcho, commClient, stallClient, holderClient;
        // The calls run from left to right and stop at the first failure, so each server has
        // reported ready before its client is started.
        if (!StartWorker(floorEcho, "floor-echo f" + std::string(tag) + " " + std::to_string(answer)) ||
            !StartWorker(floorClient, "floor-client f" + std::string(tag) + " " + std::to_string(request)) ||
            !StartWorker(pipeServer, "pipe-server kqbench" + std::string(tag) + " " + std::to_string(answer)) ||
            !StartWorker(pipeClient, "pipe-client kqbench" + std::string(tag) + " " + std::to_string(request)) ||
            !StartWorker(commEcho, "comm-echo " + echoName + " " + std::to_string(answer - 44)) ||
            !StartWorker(commClient, "client " + echoName) || !StartWorker(stallClient, "stall-client") ||
            !StartWorker(holderClient, "holder-client"))
            return false;
        m_echoName = echoName;

        // Warm-up for the paths StartHost has not used: it sent status requests to the device, but
        // nothing to the floor, the pipe, the echo or as an unsupported command.
        if (!RunBlock({&floorClient}, m_o.warmup, nullptr, nullptr) ||
            !RunBlock({&pipeClient}, m_o.warmup, nullptr, nullptr) ||
            !RunBlock({&commClient}, m_o.warmup, "status", nullptr) ||
            !RunBlock(Clients(1), m_o.warmup, "unsupported", nullptr))
            return false;

        m_f.device.resize(m_o.clients.size());
        // Interleaved rounds: a slow spell of the machine hits every figure alike.
        for (unsigned r = 0; r < m_o.rounds; ++r) {
            std::printf("kqbench: round %u of %u\n", r + 1, m_o.rounds);
            std::fflush(stdout);
            if (!RunBlock({&floorClient}, m_o.block, nullptr, &m_f.floor) ||
                !RunBlock({&commClient}, m_o.block, "status", &m_f.echo) ||
                !RunBlock(Clients(1), m_o.block, "unsupported", &m_f.unknown) ||
                !RunBlock({&pipeClient}, m_o.block, nullptr, &m_f.pipe))
                return false;
            for (size_t i = 0; i < m_o.clients.size(); ++i) {
                unsigned c = m_o.clients[i];
                // Rounded up, so that a block has at least m_o.block requests in total: 1000
                // requests over 3 clients are 334 each, 1002 in all.
                unsigned each = (m_o.block + c - 1) / c;
                if (!RunBlock(Clients(c), each, "status", &m_f.device[i])) return false;
            }
            if (!ManyClientsBlocks(*host, stallClient, holderClient)) return false;
        }
        // The host is stopped explicitly so that its exit result is checked; an unclean end voids
        // the phase although all the timings were taken.
        if (host->Stop() != 0) return Fail("the service host did not end cleanly");
        return true;
    }

    bool SetDestination(unsigned n, const std::string& name) {
        // Clients switch one at a time, and each confirms before the next is asked. The new
        // destination stays in force for later blocks, so whoever switches away from the device
        // has to switch back.
        for (ChildProcess* c : Clients(n))
            if (!c->Send("dest " + name) || c->WaitLine("dest ", 30000).empty()) return Fail("a client did not switch");
        return true;
    }

    // With the most clients: the communicator echo beside the device, and
    // the device with one client that never reads (its mailbox full, its
    // answers waiting in the device's sender) beside all of them healthy.
    bool WaitStatusCalls(HostControl& host, long before, long more) {
        // Pauses of 1, 2, 4, 8 and then 10 ms: a short wait ends promptly, and a long one does not
        // flood the host with count queries.
        CBackoff backoff(1, 10);
        // The two minutes cover the whole wait. The unsigned subtraction stays right when the tick
        // count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
        for (DWORD start = GetTickCount(); host.SimCount("status") < before + more;) {
            if (GetTickCount() - start > 120000) return Fail("the peers' requests were not worked");
            Sleep(backoff.Next());
        }
        Sleep(50);  // the last of their replies reach the sender
        return true;
    }

    // Measures the communicator echo with all clients, then the device with one client fewer
    // beside a stalled module, then beside a lock holder. It runs once a round, so it must leave
    // the clients pointed at the device and the stalled client drained.
    bool ManyClientsBlocks(HostControl& host, ChildProcess& stallClient, ChildProcess& holderClient) {
        unsigned most = static_cast<unsigned>(m_clients.size());
        unsigned each = (m_o.block + most - 1) / most;
        if (!SetDestination(most, m_echoName) || !RunBlock(Clients(most), each, "status", &m_f.echoMany) ||
            !SetDestination(most, ekq::kDeviceName))
            return false;
        // With a single client nobody would be left to measure beside the disturber. The stalled
        // and held samples stay empty, and Print leaves their rows out under the same condition.
        if (most < 2) return true;
        // Its requests are worked before the block, so that the block
        // measures only what a stalled module costs the others afterwards.
        const unsigned kStalled = 50;
        // Read before the command is sent, so that requests worked in between still count: from
        // 200 the wait is for 250. The healthy clients are idle here, since RunBlock returns after
        // all of them have answered.
        long before = host.SimCount("status");
        if (!stallClient.Send("stall " + std::to_string(kStalled)) || stallClient.WaitLine("stalled", 30000).empty())
            return Fail("the stalled client did not ask");
        CBackoff backoff(1, 10);
        for (DWORD start = GetTickCount(); host.SimCount("status") < before + static_cast<long>(kStalled);) {
            if (GetTickCount() - start > 60000) return Fail("the stalled client's requests were not worked");
            Sleep(backoff.Next());
        }
        Sleep(50);  // the last of their replies reach the sender
        if (!RunBlock(Clients(most - 1), each, "status", &m_f.stalled)) return false;
        // Emptied before the next measurement, so that the stalled mailbox does not weigh on the
        // lock holder's figure or on the next round.
        if (!stallClient.Send("drain") || stallClient.WaitLine("drained", 60000).empty())
            return Fail("the stalled client did not drain");
        // A module that reads but holds its lock 40 ms of every 41, with a
        // backlog that grows by 300 answers a round.
        const unsigned kHeld = 300;
        before = host.SimCount("status");
        // The first hold is expected to bring one status request more than later ones, so the wait
        // is for 301 calls in the first round and 300 after that. The flag is read here, before it
        // is set below.
        bool first = !m_holding;
        if (!holderClient.Send("hold " + std::to_string(kHeld)) || holderClient.WaitLine("holding", 60000).empty())
            return Fail("the holding client did not ask");
        m_holding = true;
        if (!WaitStatusCalls(host, before, kHeld + (first ? 1 : 0))) return false;
        // Each client sends as many requests as in the healthy block, with one client fewer: for
        // 1000 requests and 4 clients that is 3 times 250. The comparison is therefore made on
        // rates and medians, not on totals.
        return RunBlock(Clients(most - 1), each, "status", &m_f.held);
    }

    bool TracePhase() {
        std::string trace = TempPath("trace");
        for (unsigned r = 0; r < m_o.rounds; ++r) {
            std::printf("kqbench: trace round %u of %u\n", r + 1, m_o.rounds);
            std::fflush(stdout);
            // The mask is given when a host starts, so each setting gets a fresh host. Off and on
            // follow each other within a round, which spreads the machine's drift over both.
            for (int on = 0; on < 2; ++on) {
                std::unique_ptr<HostControl> host;
                if (!StartHost(host, trace, on ? "ffffffff" : "0")) return false;
                if (!RunBlock(Clients(1), m_o.block, "status", on ? &m_f.traceOn : &m_f.traceOff)) return false;
                if (host->Stop() != 0) return Fail("the service host did not end cleanly");
            }
            // Looked up after the host has stopped, when it has finished writing. Deleting the
            // file afterwards makes the printed size that of one round, not a sum over the rounds.
            WIN32_FILE_ATTRIBUTE_DATA info;
            if (GetFileAttributesExA(trace.c_str(), GetFileExInfoStandard, &info))
                m_traceBytes = info.nFileSizeLow;
            DeleteFileA(trace.c_str());
        }
        return true;
    }

    bool PendingPhase() {
        if (m_o.pending.empty()) return true;
        std::unique_ptr<HostControl> host;
        if (!StartHost(host, std::string(), "0")) return false;
        // The requests that stay unanswered come from a client of their own, so the measured
        // client has no open requests besides the one it is timing.
        ChildProcess filler;
        if (!StartWorker(filler, "client LocalDevice")) return false;
        m_f.pending.resize(m_o.pending.size());
        m_f.pendingFloor.resize(m_o.pending.size());
        unsigned have = 0;
        for (size_t i = 0; i < m_o.pending.size(); ++i) {
            unsigned want = m_o.pending[i];
            std::printf("kqbench: %u requests pending\n", want);
            std::fflush(stdout);
            // Levels are reached by adding the difference: 100 and then 1000 send 100 and 900. The
            // list should rise, because a smaller level after a larger one would be measured with
            // the larger number still pending.
            if (want > have) {
                unsigned add = want - have;
                long before = host->SimCount("status");
                // Each scripted drop takes one status request: accepted, never
                // answered, so its destination entry stays in the table.
                if (!host->SimMany("next status drop", add)) return Fail("scripting the drops failed");
                std::string line;
                if (!filler.Send("fill " + std::to_string(add)) || !filler.ReadLine(line, 60000))
                    return Fail("the filler did not send");
                DWORD start = GetTickCount();
                CBackoff backoff(5, 50);
                // All scripted drops must be used up before the measured client asks. A drop left
                // over would take one of its status requests, and that round trip would wait for
                // an answer that does not come.
                while (host->SimCount("status") < before + static_cast<long>(add)) {
                    if (GetTickCount() - start > 120000) return Fail("the dropped requests did not reach the provider");
                    Sleep(backoff.Next());
                }
                have = want;
            }
            // Beside the floor again: the table cannot shrink between levels,
            // so only the ratio to the floor of the same minutes compares them.
            for (unsigned r = 0; r < m_o.rounds; ++r)
                if (!RunBlock({&m_floorClient}, m_o.block, nullptr, &m_f.pendingFloor[i]) ||
                    !RunBlock(Clients(1), m_o.block, "status", &m_f.pending[i]))
                    return false;
            unsigned long handles = 0, privateBytes = 0;
            host->Stats(&handles, &privateBytes);
            // One entry per level, in bytes; Print divides by 1024 and shows it on the floor's row
            // of that level.
            m_pendingPrivate.push_back(privateBytes);
        }
        if (host->Stop() != 0) return Fail("the service host did not end cleanly");
        return true;
    }

    // One client beside mailboxes that never read, with answers waiting for
    // them in the device's sender: first alone, then beside each level.
    // Each level's own floor, measured in the same minutes, shows how much
    // of a change is the machine's.
    bool StuckPhase() {
        if (m_o.stuck.empty()) return true;
        std::unique_ptr<HostControl> host;
        if (!StartHost(host, std::string(), "0")) return false;
        ChildProcess sinks;
        if (!StartWorker(sinks, "stuck-sinks")) return false;
        // The leading 0 gives the run without stuck mailboxes that all other levels are compared
        // with: 100 and 1000 become 0, 100 and 1000.
        std::vector<unsigned> levels{0};
        levels.insert(levels.end(), m_o.stuck.begin(), m_o.stuck.end());
        m_f.stuck.resize(levels.size());
        m_f.stuckFloor.resize(levels.size());
        unsigned have = 0;
        for (size_t i = 0; i < levels.size(); ++i) {
            unsigned want = levels[i];
            std::printf("kqbench: %u stuck mailboxes\n", want);
            std::fflush(stdout);
            if (want > have) {
                long before = host->SimCount("status");
                std::string line;
                // Unlike "fill" above, "make" is given the level's total and not the difference.
                if (!sinks.Send("make " + std::to_string(want)) || !sinks.ReadLine(line, 300000) ||
                    line.compare(0, 5, "made ") != 0)
                    return Fail("the sinks did not ask: " + line);
                // Three status requests are expected for each new sink: going from 100 to 1000
                // waits for 2700 more.
                if (!WaitStatusCalls(*host, before, 3 * static_cast<long>(want - have))) return false;
                // Past every new line's first retries and its climb to the
                // longest pause (5 s), and its five whole attempts, a
                // millisecond or so apiece under Wine.
                Sleep(6000 + 8 * (want - have));
                have = want;
            }
            unsigned long cpuBefore = 0, cpuAfter = 0;
            const DWORD kIdleMs = 5000;
            // Taken before the blocks, while no client asks anything, so the CPU time is what the
            // host spends on the stuck mailboxes and its own upkeep. 100 ms used in the 5000 ms is
            // 2 percent of a core.
            if (!host->CpuMs(&cpuBefore)) return Fail("the host's stats tell no CPU time");
            Sleep(kIdleMs);
            host->CpuMs(&cpuAfter);
            m_f.stuckIdleCpu.push_back(100.0 * double(cpuAfter - cpuBefore) / kIdleMs);
            for (unsigned r = 0; r < m_o.rounds; ++r)
                if (!RunBlock({&m_floorClient}, m_o.block, nullptr, &m_f.stuckFloor[i]) ||
                    !RunBlock(Clients(1), m_o.block, "status", &m_f.stuck[i]))
                    return false;
        }
        if (host->Stop() != 0) return Fail("the service host did not end cleanly");
        return true;
    }

    void Print() {
        SYSTEM_INFO si;
        GetSystemInfo(&si);
        std::printf("\nkqbench: %lu cores; %u interleaved rounds of %u requests after %u warm-up; "
                    "request %u bytes, answer %u bytes (envelopes)\n",
                    si.dwNumberOfProcessors, m_o.rounds, m_o.block, m_o.warmup, m_requestBytes, m_answerBytes);
        std::printf("\nround trips                                     median us    p99 us     req/s   count\n");
        PrintRow("floor: 2 reopened messages + 2 hand-offs", m_f.floor);
        PrintRow("communicator echo, no device", m_f.echo);
        PrintRow("device, unknown command (no provider)", m_f.unknown);
        for (size_t i = 0; i < m_o.clients.size(); ++i) {
            char label[64];
            std::snprintf(label, sizeof label, "device status, %u client%s", m_o.clients[i],
                          m_o.clients[i] == 1 ? "" : "s");
            PrintRow(label, m_f.device[i]);
        }
        unsigned most = static_cast<unsigned>(m_clients.size());
        char many[64];
        std::snprintf(many, sizeof many, "communicator echo, %u clients", most);
        PrintRow(many, m_f.echoMany);
        if (most > 1) {
            std::snprintf(many, sizeof many, "device status, %u client%s + 1 stalled", most - 1, most == 2 ? "" : "s");
            PrintRow(many, m_f.stalled);
            std::snprintf(many, sizeof many, "device status, %u client%s + 1 lock holder", most - 1,
                          most == 2 ? "" : "s");
            PrintRow(many, m_f.held);
        }
        PrintRow("named pipe request/response", m_f.pipe);
        for (size_t i = 0; i < m_f.stuck.size(); ++i) {
            char label[64];
            // Entry 0 is the level without stuck mailboxes, so the option list is read one place
            // behind.
            if (i == 0)
                std::snprintf(label, sizeof label, "device status, 1 client, no stuck mailboxes");
            else
                std::snprintf(label, sizeof label, "device status, 1 client beside %u stuck", m_o.stuck[i - 1]);
            PrintRow(label, m_f.stuck[i]);
            PrintRow("  floor beside it", m_f.stuckFloor[i]);
        }
        PrintRow("device status, trace mask 0", m_f.traceOff);
        PrintRow("device status, trace all categories to file", m_f.traceOn);
        for (size_t i = 0; i < m_o.pending.size(); ++i) {
            char label[64];
            std::snprintf(label, sizeof label, "device status, %u pending requests", m_o.pending[i]);
            PrintRow(label, m_f.pending[i]);
            std::snprintf(label, sizeof label, "  floor beside it (device private %lu KB)",
                          i < m_pendingPrivate.size() ? m_pendingPrivate[i] / 1024 : 0);
            PrintRow(label, m_f.pendingFloor[i]);
        }
        std::printf("\nratios of medians\n");
        // The first entry of the client list is the base for this and the latency ratios below,
        // whose labels say "1 client"; the list has to begin with 1 for them to be true.
        PrintRatio("overhead: device status / floor", m_f.device[0], m_f.floor, 1.3);
        PrintRatio("  communicator echo / floor", m_f.echo, m_f.floor);
        PrintRatio("  device unknown command / floor", m_f.unknown, m_f.floor);
        PrintRatio("device status / named pipe", m_f.device[0], m_f.pipe);
        PrintRatio("trace on / trace off", m_f.traceOn, m_f.traceOff, 1.5);
        for (size_t i = 0; i < m_o.pending.size(); ++i) {
            char label[64];
            std::snprintf(label, sizeof label, "%u pending: device status / floor", m_o.pending[i]);
            PrintRatio(label, m_f.pending[i], m_f.pendingFloor[i]);
        }
        for (size_t i = 1; i < m_o.clients.size(); ++i) {
            char label[64];
            std::snprintf(label, sizeof label, "%u clients / 1 client (latency)", m_o.clients[i]);
            PrintRatio(label, m_f.device[i], m_f.device[0]);
        }
        // Found by position, since the largest count need not be the last: for 1, 8, 4 it is entry
        // 1. The count is the same one Run used for the number of processes, so it matches the
        // echo with all clients.
        const Samples& deviceMost =
            m_f.device[std::max_element(m_o.clients.begin(), m_o.clients.end()) - m_o.clients.begin()];
        char label[80];
        std::snprintf(label, sizeof label, "device / communicator echo, %u clients", most);
        PrintRatio(label, deviceMost, m_f.echoMany);
        if (most > 1) {
            std::snprintf(label, sizeof label, "%u healthy + 1 stalled / %u healthy, req/s", most - 1, most);
            PrintRateRatio(label, m_f.stalled, deviceMost, 0.9);
            std::snprintf(label, sizeof label, "%u healthy + 1 stalled / %u healthy, median", most - 1, most);
            PrintRatio(label, m_f.stalled, deviceMost, 1.2);
            std::snprintf(label, sizeof label, "%u healthy + 1 holder / %u healthy, req/s", most - 1, most);
            PrintRateRatio(label, m_f.held, deviceMost, 0.9);
            std::snprintf(label, sizeof label, "%u healthy + 1 holder / %u healthy, median", most - 1, most);
            PrintRatio(label, m_f.held, deviceMost, 1.2);
        }
        // The levels follow each other, so the machine's drift between them
        // shows in the floor as much as in the device: the goal is on the
        // device's rate over its floor's.
        for (size_t i = 1; i < m_f.stuck.size(); ++i) {
            std::snprintf(label, sizeof label, "beside %u stuck / alone, round trips/s", m_o.stuck[i - 1]);
            PrintRateRatio(label, m_f.stuck[i], m_f.stuck[0], 0);
            PrintRateRatio("  floor beside them / floor alone", m_f.stuckFloor[i], m_f.stuckFloor[0], 0);
            // Dividing the two rates takes the machine's drift out: a device at 0.90 of its rate
            // alone, beside a floor at 0.95, gives 0.947 and meets the goal.
            double device = Rate(m_f.stuck[i], m_f.stuck[0]), floor = Rate(m_f.stuckFloor[i], m_f.stuckFloor[0]);
            double r = floor > 0 ? device / floor : 0;
            std::printf("  %-44s %6.2f  goal >= 0.90: %s\n", "  the device's over the floor's", r,
                        r >= 0.9 ? "met" : "NOT met");
        }
        if (!m_f.stuckIdleCpu.empty()) {
            std::printf("\nhost CPU while idle, percent of a core\n");
            std::printf("  %-44s %6.2f\n", "no stuck mailboxes", m_f.stuckIdleCpu[0]);
            for (size_t i = 1; i < m_f.stuckIdleCpu.size(); ++i) {
                unsigned n = m_o.stuck[i - 1];
                // The goals: 100 stuck lines under 2%, 1,000 under 5%.
                double goal = n <= 100 ? 2.0 : n <= 1000 ? 5.0 : 0;
                // Levels between the two named ones take the next higher goal: 50 is held to 2
                // percent and 500 to 5. Above 1,000 there is no goal, and the figure is printed
                // without a verdict.
                std::snprintf(label, sizeof label, "beside %u stuck mailboxes", n);
                std::printf("  %-44s %6.2f", label, m_f.stuckIdleCpu[i]);
                if (goal > 0) std::printf("  goal < %.0f: %s", goal, m_f.stuckIdleCpu[i] < goal ? "met" : "NOT met");
                std::printf("\n");
            }
        }
        std::printf("  (trace file of the last round: %lu bytes)\n", m_traceBytes);
    }

    Options m_o;
    Figures m_f;
    std::vector<std::unique_ptr<ChildProcess>> m_clients;
    ChildProcess m_floorEcho, m_floorClient;
    std::vector<unsigned long> m_pendingPrivate;
    // Set once the holder has confirmed its first hold and kept for the later rounds, because
    // nothing tells the holder to let go between them.
    bool m_holding = false;
    unsigned m_requestBytes = 0;
    unsigned m_answerBytes = 0;
    unsigned long m_traceBytes = 0;
    // The echo server's destination name, kept from MainPhase for the blocks in which the clients
    // are switched over to it.
    std::string m_echoName;
};

}  // namespace

// Turns the outcome into the process's exit code. A missed goal is printed but does not count as a
// failure; only a run that could not be completed does.
int RunBenchmarks(const FiguresOptions& options) {
    Bench bench(options);
    return bench.Run() ? kExitOk : kExitFailed;
}

}  // namespace kqbench
