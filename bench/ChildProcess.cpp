#include "ChildProcess.h"

#include <chrono>

namespace kqbench {

namespace {

// Every child goes into one job that ends them all when this process ends,
// however it ends: a killed run leaves no host or client behind.
HANDLE ChildJob() {
    static HANDLE job = [] {
        HANDLE j = CreateJobObjectA(nullptr, nullptr);
        if (!j) return j;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(j, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
            CloseHandle(j);
            j = nullptr;
        }
        return j;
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
    if (m_stdout) CloseHandle(m_stdout);
    if (m_process) CloseHandle(m_process);
}

bool ChildProcess::Start(const std::string& exe, const std::string& args,
                         const std::vector<std::pair<std::string, std::string>>& env) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite;
    if (!CreatePipe(&inRead, &inWrite, &sa, 0)) return false;
    if (!CreatePipe(&outRead, &outWrite, &sa, 0)) {
        CloseHandle(inRead);
        CloseHandle(inWrite);
        return false;
    }
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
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
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (!ok) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        return false;
    }
    if (HANDLE job = ChildJob()) AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    m_pid = pi.dwProcessId;
    m_stdin = inWrite;
    m_stdout = outRead;
    m_reader = std::thread([this] { ReadOutput(); });
    return true;
}

void ChildProcess::ReadOutput() {
    std::string partial;
    char buf[16384];
    DWORD got;
    while (ReadFile(m_stdout, buf, sizeof buf, &got, nullptr) && got) {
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
    return WriteFile(m_stdin, l.data(), static_cast<DWORD>(l.size()), &written, nullptr) && written == l.size();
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

bool ChildProcess::Running() const { return m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT; }

int ChildProcess::Stop(DWORD timeoutMs) {
    if (!m_process) return -1;
    if (m_stdin) {
        Send("quit");
        CloseHandle(m_stdin);
        m_stdin = nullptr;
    }
    if (WaitForSingleObject(m_process, timeoutMs) != WAIT_OBJECT_0) {
        Kill();
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(m_process, &code);
    return static_cast<int>(code);
}

void ChildProcess::Kill() {
    if (m_process) {
        TerminateProcess(m_process, 99);
        WaitForSingleObject(m_process, 10000);
    }
    if (m_stdin) {
        CloseHandle(m_stdin);
        m_stdin = nullptr;
    }
}

}  // namespace kqbench
