/*
 * Runs a child and talks to it in lines of text. Start launches it and a reader thread, which
 * splits the child's output into lines and queues them; ReadLine and WaitLine take them from the
 * queue, and Send writes to the child's input. The queue and the end flag are shared between
 * threads under m_lock, and m_changed signals each change. Stop asks the child to quit and falls
 * back to Kill.
 */
#include "ChildProcess.h"

#include <chrono>

namespace kqbench {

namespace {

// Every child goes into one job that ends them all when this process ends,
// however it ends: a killed run leaves no host or client behind.
HANDLE ChildJob() {
    // Closed by the end of the process, which is what ends the children.
    static const HANDLE job = [] {
        kq::UniqueKernelHandle j(CreateJobObjectA(nullptr, nullptr));
        if (!j) return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(j.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
            return HANDLE(nullptr);
        // Releasing keeps the job open past this scope; closing its last handle would end the
        // children. A failure above is remembered as null, and children then run outside a job.
        return j.Release();
    }();
    return job;
}

}  // namespace

void Reply(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Standard output on a pipe is buffered, so without the flush the parent could wait for a line
    // still held here.
    std::fflush(stdout);
}

ChildProcess::~ChildProcess() {
    if (m_process && Stop(10000) == -1) Kill();
    // Joined after the process has been stopped, because the reader blocks in ReadFile until the
    // output pipe ends.
    if (m_reader.joinable()) m_reader.join();
}

bool ChildProcess::Start(const std::string& exe, const std::string& args, const Environment& env) {
    LaunchOptions options;
    // Suspended until it is in the job, so not even its first instant is outside.
    options.creationFlags = CREATE_SUSPENDED;
    LaunchedChild child;
    if (!LaunchChild(exe, args, env, options, &child)) return false;
    m_process = std::move(child.process);
    if (HANDLE job = ChildJob()) AssignProcessToJobObject(job, m_process.Get());
    ResumeThread(child.thread.Get());
    m_pid = child.pid;
    m_stdin = std::move(child.input);
    m_stdout = std::move(child.output);
    // The thread uses this object and reads m_stdout without the lock, so the handle must be in
    // place first.
    m_reader = std::thread([this] { ReadOutput(); });
    return true;
}

// Reads arrive in arbitrary pieces: "ab\r\ncd" queues "ab" and keeps "cd" until its newline comes.
// Text without a final newline is not queued.
void ChildProcess::ReadOutput() {
    std::string partial;
    char buf[16384];
    DWORD got;
    while (ReadFile(m_stdout.Get(), buf, sizeof buf, &got, nullptr) && got) {
        partial.append(buf, got);
        size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
            std::string line = partial.substr(0, nl);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            partial.erase(0, nl + 1);
            auto held = m_lock.Lock();
            m_lines.push_back(std::move(line));
            m_changed.WakeAll();
        }
    }
    auto held = m_lock.Lock();
    // Wakes waiting readers, which would otherwise sit out their whole timeout after the child has
    // gone.
    m_eof = true;
    m_changed.WakeAll();
}

bool ChildProcess::Send(const std::string& line) {
    if (!m_stdin) return false;
    std::string l = line + "\n";
    DWORD written = 0;
    return WriteFile(m_stdin.Get(), l.data(), static_cast<DWORD>(l.size()), &written, nullptr) && written == l.size();
}

bool ChildProcess::ReadLine(std::string& line, DWORD timeoutMs) {
    auto held = m_lock.Lock();
    if (!m_changed.WaitUntil(held, timeoutMs, [this] { return !m_lines.empty() || m_eof; })) return false;
    // Lines queued before the end are still handed out; false means a timeout, or the end with
    // nothing left.
    if (m_lines.empty()) return false;
    line = std::move(m_lines.front());
    m_lines.pop_front();
    return true;
}

// Lines that do not match are taken from the queue and dropped. The timeout covers the whole
// search: of 1000 ms, a line skipped after 300 leaves 700 for the next wait.
std::string ChildProcess::WaitLine(const std::string& prefix, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    std::string line;
    for (;;) {
        // Unsigned subtraction stays right when the tick count wraps to zero.
        DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs || !ReadLine(line, timeoutMs - spent)) return std::string();
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
}

bool ChildProcess::Running() const { return m_process && WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT; }

// Returns the exit code, or -1 when there is no process or it had to be killed.
int ChildProcess::Stop(DWORD timeoutMs) {
    if (!m_process) return -1;
    if (m_stdin) {
        Send("quit");
        // Closing the input also gives the child an end of file, in case it is not reading for
        // "quit".
        m_stdin.Reset();
    }
    if (WaitForSingleObject(m_process.Get(), timeoutMs) != WAIT_OBJECT_0) {
        Kill();
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(m_process.Get(), &code);
    return static_cast<int>(code);
}

void ChildProcess::Kill() {
    if (m_process) {
        TerminateProcess(m_process.Get(), 99);
        // TerminateProcess only starts the ending, so wait until the process is really gone.
        WaitForSingleObject(m_process.Get(), 10000);
    }
    m_stdin.Reset();
}

}  // namespace kqbench
