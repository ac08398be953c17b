/*
 * Drives a shell script that starts, pauses and stops test printers and answers through files in a
 * folder made for this object. Start, Stop, Pause, Resume and Purge pass the script a command line
 * through Run, then poll that folder: a port, failure or step file tells the outcome, and for a
 * purge the folder's own disappearance does. The constructor makes the folder, and the destructor
 * purges it if that worked. HttpGet stands apart and makes one plain request on loopback.
 */
#include "PrinterFarm.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#ifndef KQ_IPP_FIXTURE_SCRIPT
#error "KQ_IPP_FIXTURE_SCRIPT names ippfixture.sh"
#endif

namespace kqtest {

namespace {

const DWORD kStartTimeoutMs = 30000;
const DWORD kStepTimeoutMs = 15000;

// An argument with a blank or a quote is wrapped and its quotes escaped: a "b" becomes "a \"b\"".
// An empty one becomes a bare pair of quotes, or it would vanish from the command line and shift
// those after it.
std::string Quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool Exists(const std::string& windowsPath) { return GetFileAttributesA(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Reading stops at 65536 bytes, 16 full buffers, so a long log yields its beginning. A file that
// cannot be opened reads as empty text, which callers cannot tell from an empty file.
std::string ReadText(const std::string& windowsPath) {
    std::string text;
    FILE* f = std::fopen(windowsPath.c_str(), "rb");
    if (!f) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < 65536) text.append(buffer, n);
    std::fclose(f);
    return text;
}

}  // namespace

PrinterFarm::PrinterFarm() {
    static std::atomic<unsigned> counter{0};
    // Inside the CTest wrapper's folder when there is one.
    char root[MAX_PATH] = {};
    // The result is 0 when the variable is unset or empty, and the size needed when root is too
    // small; in both cases the base falls back to /tmp.
    DWORD n = GetEnvironmentVariableA("KQ_IPP_FIXTURE_DIR", root, sizeof root);
    std::string base = n > 0 && n < sizeof root ? std::string(root) : std::string("/tmp");
    // The process id keeps test programs apart, the counter the farms within one program.
    m_unixDir = base + "/farm" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++);
    // CreateDirectoryA also fails when the folder exists already, so m_ok means that this object
    // made it and its destructor may purge it.
    m_ok = m_unixDir[0] == '/' && CreateDirectoryA(WindowsPath("").c_str(), nullptr);
}

PrinterFarm::~PrinterFarm() {
    if (m_ok) Purge();
}

// With m_unixDir /tmp/farm8_0, the file p.log becomes Z:\tmp\farm8_0\p.log, and an empty name
// gives the folder itself. Wine maps drive Z: to the Unix root.
std::string PrinterFarm::WindowsPath(const std::string& file) const {
    std::string path = "Z:" + m_unixDir + (file.empty() ? "" : "/" + file);
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

bool PrinterFarm::WriteFile(const std::string& file, const std::string& text) const {
    FILE* f = std::fopen(WindowsPath(file).c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Closing flushes the buffer, so a full disk may show up only here; the file is closed even
    // after a short write.
    return std::fclose(f) == 0 && ok;
}

// True says only that the process was created. Whether the step worked shows in the files callers
// wait for.
bool PrinterFarm::Run(const std::vector<std::string>& args) {
    // Wine starts Unix programs but hands back no process to wait on: the
    // script answers through files in the farm's folder.
    std::string command = "/bin/bash " + Quoted(KQ_IPP_FIXTURE_SCRIPT);
    for (const std::string& a : args) command += " " + Quoted(a);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    // For a Unix program Wine gives no process handle and leaves garbage in
    // hThread: closing that would close some other handle of this process
    // (the registry's HKEY_LOCAL_MACHINE, seen here).
    if (pi.hProcess) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return true;
}

// The file is looked for before the clock is read, so even a time-out of 0 looks once.
bool PrinterFarm::WaitFor(const std::string& file, DWORD timeoutMs) const {
    const ULONGLONG until = GetTickCount64() + timeoutMs;
    while (!Exists(WindowsPath(file))) {
        if (GetTickCount64() >= until) return false;
        Sleep(20);
    }
    return true;
}

uint16_t PrinterFarm::Start(const std::string& name, const std::vector<std::string>& options, std::string* why) {
    std::vector<std::string> args = {"start", m_unixDir, name};
    args.insert(args.end(), options.begin(), options.end());
    if (!m_ok || !Run(args)) {
        *why = "ippfixture.sh could not be run";
        return 0;
    }
    const ULONGLONG until = GetTickCount64() + kStartTimeoutMs;
    while (GetTickCount64() < until) {
        if (Exists(WindowsPath(name + ".port"))) {
            // The file can be seen before its number is written: empty text gives 0, which is out
            // of range, and the loop looks again.
            int port = std::atoi(ReadText(WindowsPath(name + ".port")).c_str());
            if (port > 0 && port < 65536) return static_cast<uint16_t>(port);
        }
        if (Exists(WindowsPath(name + ".failed"))) {
            *why = ReadText(WindowsPath(name + ".failed"));
            return 0;
        }
        Sleep(20);
    }
    *why = "no answer from ippfixture.sh";
    return 0;
}

bool PrinterFarm::Stop(const std::string& name) {
    return Run({"stop", m_unixDir, name}) && WaitFor(name + ".stopped", kStepTimeoutMs);
}

bool PrinterFarm::Pause(const std::string& name) {
    return Run({"pause", m_unixDir, name}) && WaitFor(name + ".paused", kStepTimeoutMs);
}

bool PrinterFarm::Resume(const std::string& name) {
    return Run({"resume", m_unixDir, name}) && WaitFor(name + ".resumed", kStepTimeoutMs);
}

std::string PrinterFarm::Log(const std::string& name) const { return ReadText(WindowsPath(name + ".log")); }

std::string PrinterFarm::ReadFile(const std::string& file) const { return ReadText(WindowsPath(file)); }

std::string PrinterFarm::Fingerprint(const std::string& name) const {
    std::string text = ReadText(WindowsPath(name + ".sha256"));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

bool PrinterFarm::Purge() {
    if (!Run({"purge", m_unixDir})) return false;
    const ULONGLONG until = GetTickCount64() + kStepTimeoutMs;
    while (Exists(WindowsPath(""))) {
        if (GetTickCount64() >= until) return false;
        Sleep(20);
    }
    return true;
}

int HttpGet(uint16_t port, const std::string& pathAndQuery) {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 0;
    int status = 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Winsock takes this as a DWORD of milliseconds. It bounds the wait of each recv, not the
    // whole exchange.
    DWORD timeout = 10000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::string request = "GET " + pathAndQuery + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
        send(s, request.data(), static_cast<int>(request.size()), 0);
        std::string answer;
        char buffer[4096];
        int n;
        while (answer.size() < 65536 && (n = recv(s, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, n);
        // In "HTTP/1.1 200 OK" the status starts at index 9; more than 12 bytes means that its
        // three digits have arrived.
        if (answer.compare(0, 5, "HTTP/") == 0 && answer.size() > 12) status = std::atoi(answer.c_str() + 9);
    }
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    return status;
}

}  // namespace kqtest
