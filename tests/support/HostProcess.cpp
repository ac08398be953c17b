#include "HostProcess.h"

#include <chrono>

namespace kqtest {

std::string ExeDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    return s.substr(0, s.find_last_of("\\/") + 1);
}

HostProcess::~HostProcess() {
    if (m_process) {
        if (Stop(15000) == -1) Kill();
    }
    if (m_reader.joinable()) m_reader.join();
    if (m_stdout) CloseHandle(m_stdout);
    if (m_process) CloseHandle(m_process);
}

bool HostProcess::Start(const std::string& args, const std::string& traceFile, DWORD timeoutMs) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite;
    if (!CreatePipe(&inRead, &inWrite, &sa, 0)) return false;
    if (!CreatePipe(&outRead, &outWrite, &sa, 0)) return false;
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::string exe = ExeDir() + "kqhost.exe";
    std::string cmd = "\"" + exe + "\" " + args;
    if (!traceFile.empty()) SetEnvironmentVariableA("EKQ_TRACE_FILE", traceFile.c_str());
    BOOL ok = CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, ExeDir().c_str(), &si, &pi);
    if (!traceFile.empty()) SetEnvironmentVariableA("EKQ_TRACE_FILE", nullptr);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    if (!ok) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        return false;
    }
    CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    m_pid = pi.dwProcessId;
    m_stdin = inWrite;
    m_stdout = outRead;
    m_reader = std::thread([this] { ReadOutput(); });
    return !WaitLine("host: ready", timeoutMs).empty();
}

void HostProcess::ReadOutput() {
    std::string partial;
    char buf[4096];
    DWORD got;
    while (ReadFile(m_stdout, buf, sizeof buf, &got, nullptr) && got) {
        partial.append(buf, got);
        size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
            std::string line = partial.substr(0, nl);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            partial.erase(0, nl + 1);
            std::lock_guard<std::mutex> g(m_lock);
            m_lines.push_back(line);
            m_cv.notify_all();
        }
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_eof = true;
    m_cv.notify_all();
}

std::string HostProcess::NextLine(DWORD timeoutMs) {
    std::unique_lock<std::mutex> g(m_lock);
    if (!m_cv.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return !m_lines.empty() || m_eof; }))
        return std::string();
    if (m_lines.empty()) return std::string();
    std::string line = m_lines.front();
    m_lines.pop_front();
    return line;
}

std::string HostProcess::WaitLine(const std::string& prefix, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        DWORD spent = GetTickCount() - start;
        if (spent >= timeoutMs) return std::string();
        std::string line = NextLine(timeoutMs - spent);
        if (line.empty() && m_eof) return std::string();
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
}

std::string HostProcess::Command(const std::string& line, DWORD timeoutMs) {
    if (!m_stdin) return std::string();
    std::string l = line + "\n";
    DWORD written;
    if (!WriteFile(m_stdin, l.data(), static_cast<DWORD>(l.size()), &written, nullptr)) return std::string();
    return NextLine(timeoutMs);
}

int HostProcess::Stop(DWORD timeoutMs) {
    if (!m_process) return -1;
    if (m_stdin) {
        DWORD written;
        WriteFile(m_stdin, "quit\n", 5, &written, nullptr);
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

void HostProcess::Kill() {
    if (m_process) {
        TerminateProcess(m_process, 99);
        WaitForSingleObject(m_process, 10000);
    }
    if (m_stdin) {
        CloseHandle(m_stdin);
        m_stdin = nullptr;
    }
}

} // namespace kqtest
