// A child process driven by lines on its standard input, whose standard
// output is read line by line on a thread of its own.
#pragma once
#include "ChildLaunch.h"
#include "Lock.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kqbench {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts exe (a file in this program's folder) with args and the
    // environment changes.
    bool Start(const std::string& exe, const std::string& args, const Environment& env = {});
    bool Send(const std::string& line);
    // Next line printed; false on time-out or end of output.
    bool ReadLine(std::string& line, DWORD timeoutMs);
    // Skips lines until one starts with prefix; that line, or "" on time-out.
    std::string WaitLine(const std::string& prefix, DWORD timeoutMs);
    // Closes its input, waits for the exit (kills it after timeoutMs); exit code or -1.
    int Stop(DWORD timeoutMs = 15000);
    void Kill();
    bool Running() const;
    DWORD Pid() const { return m_pid; }
    HANDLE Handle() const { return m_process.Get(); }

private:
    void ReadOutput();

    kq::UniqueKernelHandle m_process;
    kq::UniqueKernelHandle m_stdin;
    kq::UniqueKernelHandle m_stdout;
    DWORD m_pid = 0;
    std::thread m_reader;
    kq::CLock m_lock;
    kq::CCondition m_changed;
    std::deque<std::string> m_lines;
    bool m_eof = false;
};

// Child side: answers each line of standard input with what handle returns
// (printed and flushed, unless empty) until end of input or "quit".
template <class Handle>
void ServeLines(Handle handle);

// Prints one line and flushes it.
void Reply(const std::string& line);

}  // namespace kqbench

#include <cstdio>
#include <cstring>

template <class Handle>
void kqbench::ServeLines(Handle handle) {
    static char buf[65536];
    while (std::fgets(buf, sizeof buf, stdin)) {
        size_t n = std::strlen(buf);
        while (n && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
        std::string line(buf, n);
        if (line == "quit") break;
        std::string out = handle(line);
        if (!out.empty()) Reply(out);
    }
}
