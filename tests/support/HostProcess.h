// Runs kqhost.exe (the service host) in a process of its own and drives it
// through its standard input.
#pragma once
#include <windows.h>

#include "ChildProcess.h"

#include <string>

namespace kqtest {

// Folder of the running test program, with a trailing backslash.
inline std::string ExeDir() { return kqbench::ExeDir(); }

class HostProcess {
public:
    HostProcess() = default;
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Starts "kqhost.exe <args>" with EKQ_TRACE_FILE=traceFile (if not empty)
    // and waits for "host: ready". False when it does not come.
    bool Start(const std::string& args = std::string(), const std::string& traceFile = std::string(),
               DWORD timeoutMs = 30000);
    // Sends one line and returns the next line the host prints ("" on time-out).
    std::string Command(const std::string& line, DWORD timeoutMs = 10000);
    // Waits for a printed line that starts with prefix; returns it, or "".
    std::string WaitLine(const std::string& prefix, DWORD timeoutMs = 10000) {
        return m_child.WaitLine(prefix, timeoutMs);
    }
    // Closes its input (the host quits), waits for the exit and returns the
    // exit code (-1 when it did not end in time; it is then killed).
    int Stop(DWORD timeoutMs = 30000) { return m_child.Stop(timeoutMs); }
    // Ends the process at once.
    void Kill() { m_child.Kill(); }
    DWORD Pid() const { return m_child.Pid(); }
    HANDLE Handle() const { return m_child.Handle(); }

private:
    kqbench::ChildProcess m_child;
};

} // namespace kqtest
