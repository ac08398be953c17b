/*
 * Drives the service host by lines: a command is written to its input and the next line of its
 * output is taken as the reply, so replies are matched to commands by order alone. Sim wraps
 * Command for the simulator, while SimMany sends a batch of such commands before it reads their
 * replies. Start must come first, and Stop ends the process.
 */
#include "HostControl.h"

#include "eKQUtil.h"
#include "KQSimControl.h"

#include <cstdio>
#include <cstdlib>

namespace kqbench {

bool HostControl::Start(const std::string& traceFile, const std::string& mask) {
    if (!m_process.Start("kqhost.exe", "--dll eKQLPDEV.dll",
                         {{KQ_TRACE_ENV_FILE, traceFile}, {KQ_TRACE_ENV_MASK, mask}, {KQSIM_ENV_CONFIG, ""}}))
        return false;
    // Set before the waits, so that Stop still ends the process when one of them fails.
    m_running = true;
    std::string started = m_process.WaitLine("host: started", 30000);
    if (started.empty() || m_process.WaitLine("host: ready", 10000).empty()) return false;
    // A provider that did not load shows here: the simulator answers "ping".
    return Sim("ping") == "ok";
}

std::string HostControl::Command(const std::string& line, DWORD timeoutMs) {
    std::string reply;
    if (!m_process.Send(line) || !m_process.ReadLine(reply, timeoutMs)) return std::string();
    return reply;
}

std::string HostControl::Sim(const std::string& command) {
    std::string reply = Command("sim " + command);
    // "sim: 42" becomes "42". The text for a missing reply cannot equal "ok" and does not parse as
    // a number, so SimCount turns it into -1.
    return reply.compare(0, 5, "sim: ") == 0 ? reply.substr(5) : "no reply: " + reply;
}

bool HostControl::SimMany(const std::string& command, unsigned count) {
    // Written in slices so that neither pipe fills while the other waits.
    const unsigned kSlice = 200;
    for (unsigned done = 0; done < count;) {
        // 450 commands go out as 200, 200 and 50.
        unsigned n = count - done < kSlice ? count - done : kSlice;
        std::string lines;
        for (unsigned i = 0; i < n; ++i) lines += "sim " + command + "\n";
        lines.pop_back();
        if (!m_process.Send(lines)) return false;
        for (unsigned i = 0; i < n; ++i) {
            std::string reply;
            if (!m_process.ReadLine(reply, 30000) || reply != "sim: ok") return false;
        }
        done += n;
    }
    return true;
}

long HostControl::SimCount(const std::string& what) {
    std::string reply = Sim("count " + what);
    char* end = nullptr;
    long n = std::strtol(reply.c_str(), &end, 10);
    return (!reply.empty() && end && *end == '\0') ? n : -1;
}

bool HostControl::Stats(unsigned long* handles, unsigned long* privateBytes) {
    std::string line = Command("stats");
    return std::sscanf(line.c_str(), "stats: handles=%lu private=%lu", handles, privateBytes) == 2;
}

bool HostControl::CpuMs(unsigned long* ms) {
    std::string line = Command("stats");
    // Searched for by name, so it does not matter which fields stand before it.
    size_t p = line.find(" cpu=");
    return p != std::string::npos && std::sscanf(line.c_str() + p, " cpu=%lu", ms) == 1;
}

int HostControl::Stop(DWORD timeoutMs) {
    if (!m_running) return -1;
    // Cleared first, so a second Stop returns -1 without turning to the process again.
    m_running = false;
    return m_process.Stop(timeoutMs);
}

}  // namespace kqbench
