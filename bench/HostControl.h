// The service host (kqhost.exe) with the device, run as a child process.
#pragma once
#include "ChildProcess.h"

#include <string>

namespace kqbench {

class HostControl {
public:
    HostControl() = default;
    ~HostControl() { Stop(); }
    HostControl(const HostControl&) = delete;
    HostControl& operator=(const HostControl&) = delete;

    // Starts the host with the trace going to traceFile (none when empty)
    // under the hexadecimal mask, and waits until the device has started.
    bool Start(const std::string& traceFile, const std::string& mask);
    // One command line and the host's one-line answer ("" on time-out).
    std::string Command(const std::string& line, DWORD timeoutMs = 30000);
    // A simulator command; its reply text after "sim: ".
    std::string Sim(const std::string& command);
    // Writes many simulator commands at once and reads all their replies;
    // false when one is not "ok".
    bool SimMany(const std::string& command, unsigned count);
    long SimCount(const std::string& what);
    // "stats" parsed; false when the line did not come.
    bool Stats(unsigned long* handles, unsigned long* privateBytes);
    // CPU milliseconds the host has used so far; false when "stats" does not tell.
    bool CpuMs(unsigned long* ms);
    // Sends quit and waits for the exit; the exit code, or -1.
    int Stop(DWORD timeoutMs = 30000);
    ChildProcess& Process() { return m_process; }
    bool Running() const { return m_running; }

private:
    ChildProcess m_process;
    bool m_running = false;
};

}  // namespace kqbench
