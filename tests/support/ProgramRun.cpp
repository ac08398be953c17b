#include "ProgramRun.h"

#include "HostProcess.h"

#include <cstring>
#include <thread>

namespace kqtest {

namespace {

bool SameName(const std::string& entry, const std::string& name) {
    return entry.size() > name.size() && entry[name.size()] == '=' &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, entry.c_str(), static_cast<int>(name.size()),
                          name.c_str(), static_cast<int>(name.size())) == CSTR_EQUAL;
}

// This process's environment with the changes, as a CreateProcess block.
std::string EnvironmentBlock(const Environment& changes) {
    std::vector<std::string> entries;
    if (char* all = GetEnvironmentStringsA()) {
        for (const char* p = all; *p; p += std::strlen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsA(all);
    }
    for (const auto& c : changes) {
        for (size_t i = entries.size(); i-- > 0;)
            if (SameName(entries[i], c.first)) entries.erase(entries.begin() + static_cast<long>(i));
        if (!c.second.empty()) entries.push_back(c.first + "=" + c.second);
    }
    std::string block;
    for (const std::string& e : entries) block += e + '\0';
    return block + '\0';
}

void Drain(HANDLE from, std::string* into) {
    char buf[16384];
    DWORD got;
    while (ReadFile(from, buf, sizeof buf, &got, nullptr) && got) into->append(buf, got);
    CloseHandle(from);
}

// Reads one debug event's string out of the debuggee.
std::string DebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
    if (info.fUnicode || info.nDebugStringLength == 0) return std::string();
    std::string text(info.nDebugStringLength, '\0');
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, info.lpDebugStringData, &text[0], text.size(), &got)) return std::string();
    text.resize(got);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

// Serves debug events until the debuggee exits; false on time-out.
bool DebugUntilExit(const PROCESS_INFORMATION& pi, DWORD timeoutMs, ProgramRun* r) {
    DWORD start = GetTickCount();
    for (;;) {
        DWORD spent = GetTickCount() - start;
        DEBUG_EVENT ev = {};
        if (spent >= timeoutMs || !WaitForDebugEvent(&ev, timeoutMs - spent)) return false;
        DWORD status = DBG_CONTINUE;
        switch (ev.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT: r->debugOutput.push_back(DebugString(pi.hProcess, ev.u.DebugString)); break;
        case CREATE_PROCESS_DEBUG_EVENT:
            if (ev.u.CreateProcessInfo.hFile) CloseHandle(ev.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (ev.u.LoadDll.hFile) CloseHandle(ev.u.LoadDll.hFile);
            break;
        case EXCEPTION_DEBUG_EVENT:
            // Only the loader's first breakpoint is ours to swallow.
            if (ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            r->exitCode = static_cast<int>(ev.u.ExitProcess.dwExitCode);
            ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, DBG_CONTINUE);
            return true;
        default: break;
        }
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
    }
}

ProgramRun Launch(const std::string& exe, const std::string& args, const Environment& env, const std::string& input,
                  DWORD timeoutMs, bool debug) {
    ProgramRun r;
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&inRead, &inWrite, &sa, 0)) return r;
    if (!CreatePipe(&outRead, &outWrite, &sa, 0) || !CreatePipe(&errRead, &errWrite, &sa, 0)) return r;
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi = {};
    std::string path = ExeDir() + exe;
    std::string cmd = "\"" + path + "\" " + args;
    std::string block = EnvironmentBlock(env);
    BOOL ok = CreateProcessA(path.c_str(), &cmd[0], nullptr, nullptr, TRUE, debug ? DEBUG_ONLY_THIS_PROCESS : 0,
                             &block[0], ExeDir().c_str(), &si, &pi);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!ok) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        CloseHandle(errRead);
        return r;
    }
    std::thread writer([inWrite, &input] {
        DWORD written = 0;
        if (!input.empty()) WriteFile(inWrite, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
        CloseHandle(inWrite);
    });
    std::thread outReader(Drain, outRead, &r.out);
    std::thread errReader(Drain, errRead, &r.err);
    bool ended;
    if (debug) {
        ended = DebugUntilExit(pi, timeoutMs, &r);
    } else {
        ended = WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0;
        DWORD code = 0;
        if (ended && GetExitCodeProcess(pi.hProcess, &code)) r.exitCode = static_cast<int>(code);
    }
    if (!ended) {
        r.exitCode = -1;
        TerminateProcess(pi.hProcess, 99);
        if (debug) DebugActiveProcessStop(pi.dwProcessId);
    }
    writer.join();
    outReader.join();
    errReader.join();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return r;
}

}  // namespace

ProgramRun RunProgram(const std::string& exe, const std::string& args, const Environment& env,
                      const std::string& input, DWORD timeoutMs) {
    return Launch(exe, args, env, input, timeoutMs, false);
}

ProgramRun RunDebugged(const std::string& exe, const std::string& args, const Environment& env, DWORD timeoutMs) {
    return Launch(exe, args, env, std::string(), timeoutMs, true);
}

}  // namespace kqtest
