/*
 * Starts the helper executable for the tests and supplies the names, paths and hex text they hand
 * to it. Start keeps the process handle, Wait turns it into an exit code, and the destructor ends
 * a child that is still running. RunPeer relies on that: when its wait times out, leaving the
 * function kills the child.
 */
#include "PeerProcess.h"

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {
std::string PeerPath() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    size_t slash = s.find_last_of("\\/");
    // With no slash found, npos + 1 wraps to 0 and the bare file name is left.
    return s.substr(0, slash + 1) + "commpeer.exe";
}
}  // namespace

PeerProcess::~PeerProcess() {
    if (m_process) {
        // A zero wait only asks whether the child still runs.
        if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) Kill();
        CloseHandle(m_process);
    }
}

bool PeerProcess::Start(const std::string& args) {
    // The program is taken from this line, so the quotes keep a path with spaces in one piece.
    std::string command = "\"" + PeerPath() + "\" " + args;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    CloseHandle(pi.hThread);
    m_process = pi.hProcess;
    return true;
}

int PeerProcess::Wait(DWORD milliseconds) {
    if (!m_process || WaitForSingleObject(m_process, milliseconds) != WAIT_OBJECT_0) return INT_MIN;
    DWORD code = 0;
    GetExitCodeProcess(m_process, &code);
    return int(code);
}

void PeerProcess::Kill() {
    if (m_process) {
        TerminateProcess(m_process, 99);
        // TerminateProcess returns before the child is gone; waiting lets its handles close first.
        WaitForSingleObject(m_process, 10000);
    }
}

int RunPeer(const std::string& args, DWORD milliseconds) {
    PeerProcess p;
    if (!p.Start(args)) return INT_MIN;
    return p.Wait(milliseconds);
}

std::string UniqueName(const char* prefix) {
    static LONG counter = 0;
    char buf[64];
    snprintf(buf, sizeof buf, "%s%lu_%ld", prefix, GetCurrentProcessId(), InterlockedIncrement(&counter));
    return buf;
}

NamedEvent::NamedEvent(const std::string& n) : name(n) {
    handle = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
}
NamedEvent::~NamedEvent() {
    if (handle) CloseHandle(handle);
}
bool NamedEvent::Wait(DWORD milliseconds) { return WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0; }

std::string Hex(const void* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    // FromHex in commpeer reads "-" as no bytes; an empty argument would vanish from the command
    // line.
    return s.empty() ? "-" : s;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string TempPath(const std::string& leaf) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    return std::string(dir) + leaf;
}
