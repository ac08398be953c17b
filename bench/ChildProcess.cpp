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
        return j.Release();
    }();
    return job;
}

}  // namespace

std::string ExeDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/") + 1);
}

void Reply(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

ChildProcess::~ChildProcess() {
    if (m_process && Stop(10000) == -1) Kill();
    if (m_reader.joinable()) m_reader.join();
}

bool ChildProcess::Start(const std::string& exe, const std::string& args,
                         const std::vector<std::pair<std::string, std::string>>& env) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    kq::UniqueKernelHandle inRead, inWrite, outRead, outWrite;
    if (!CreatePipe(inRead.Put(), inWrite.Put(), &sa, 0)) return false;
    if (!CreatePipe(outRead.Put(), outWrite.Put(), &sa, 0)) return false;
    SetHandleInformation(inWrite.Get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead.Get(), HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead.Get();
    si.hStdOutput = outWrite.Get();
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::string path = ExeDir() + exe;
    std::string cmd = "\"" + path + "\" " + args;

    // The child inherits this process's environment, changed for it alone.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto& v : env) {
        char old[4096];
        DWORD n = GetEnvironmentVariableA(v.first.c_str(), old, sizeof old);
        saved.emplace_back(v.first, n && n < sizeof old ? std::string(old, n) : std::string());
        SetEnvironmentVariableA(v.first.c_str(), v.second.empty() ? nullptr : v.second.c_str());
    }
    BOOL ok = CreateProcessA(path.c_str(), &cmd[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                             ExeDir().c_str(), &si, &pi);
    for (const auto& v : saved) SetEnvironmentVariableA(v.first.c_str(), v.second.empty() ? nullptr : v.second.c_str());
    inRead.Reset();
    outWrite.Reset();
    if (!ok) return false;
    kq::UniqueKernelHandle thread(pi.hThread);
    m_process.Reset(pi.hProcess);
    if (HANDLE job = ChildJob()) AssignProcessToJobObject(job, m_process.Get());
    ResumeThread(thread.Get());
    m_pid = pi.dwProcessId;
    m_stdin = std::move(inWrite);
    m_stdout = std::move(outRead);
    m_reader = std::thread([this] { ReadOutput(); });
    return true;
}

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
            std::lock_guard<std::mutex> g(m_lock);
            m_lines.push_back(std::move(line));
            m_cv.notify_all();
        }
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_eof = true;
    m_cv.notify_all();
}

bool ChildProcess::Send(const std::string& line) {
    if (!m_stdin) return false;
    std::string l = line + "\n";
    DWORD written = 0;
    return WriteFile(m_stdin.Get(), l.data(), static_cast<DWORD>(l.size()), &written, nullptr) && written == l.size();
}

bool ChildProcess::ReadLine(std::string& line, DWORD timeoutMs) {
    std::unique_lock<std::mutex> g(m_lock);
    if (!m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return !m_lines.empty() || m_eof; }))
        return false;
    if (m_lines.empty()) return false;
    line = std::move(m_lines.front());
    m_lines.pop_front();
    return true;
}

std::string ChildProcess::WaitLine(const std::string& prefix, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    std::string line;
    for (;;) {
        DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs || !ReadLine(line, timeoutMs - spent)) return std::string();
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
}

bool ChildProcess::Running() const { return m_process && WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT; }

int ChildProcess::Stop(DWORD timeoutMs) {
    if (!m_process) return -1;
    if (m_stdin) {
        Send("quit");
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
        WaitForSingleObject(m_process.Get(), 10000);
    }
    m_stdin.Reset();
}

}  // namespace kqbench
