// Runs kqhost.exe (the service host) in a process of its own and drives it
// through its standard input.
#pragma once
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace kqtest {

// Folder of the running test program, with a trailing backslash.
std::string ExeDir();

class HostProcess {
public:
    HostProcess() = default;
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Starts "kqhost.exe <args>" with EKQ_TRACE_FILE=traceFile (if not empty)
    // and waits for "host: ready". False when it does not come.
    bool Start(const std::string& args = std::string(), const std::string& traceFile = std::string(),
               DWORD timeoutMs = 30000);
    // Sends one line and returns the next line the host prints ("" on time-out).
    std::string Command(const std::string& line, DWORD timeoutMs = 10000);
    // Waits for a printed line that starts with prefix; returns it, or "".
    std::string WaitLine(const std::string& prefix, DWORD timeoutMs = 10000);
    // Sends quit (or closes input), waits for the exit and returns the exit code
    // (-1 when it did not end in time; it is then killed).
    int Stop(DWORD timeoutMs = 30000);
    // Ends the process at once.
    void Kill();
    DWORD Pid() const { return m_pid; }
    HANDLE Handle() const { return m_process; }

private:
    void ReadOutput();
    std::string NextLine(DWORD timeoutMs);

    HANDLE m_process = nullptr;
    HANDLE m_stdin = nullptr;
    HANDLE m_stdout = nullptr;
    DWORD m_pid = 0;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<std::string> m_lines;
    bool m_eof = false;
};

} // namespace kqtest
