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

}  // namespace

ProgramRun RunProgram(const std::string& exe, const std::string& args, const Environment& env,
                      const std::string& input, DWORD timeoutMs) {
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
    BOOL ok = CreateProcessA(path.c_str(), &cmd[0], nullptr, nullptr, TRUE, 0, &block[0], ExeDir().c_str(), &si, &pi);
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
    if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        r.exitCode = static_cast<int>(code);
    } else {
        TerminateProcess(pi.hProcess, 99);
    }
    writer.join();
    outReader.join();
    errReader.join();
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return r;
}

}  // namespace kqtest
