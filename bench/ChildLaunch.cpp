/*
 * Builds the pipes, environment block and command line for a child, then hands its process, its
 * first thread and our pipe ends to the caller. Handles go into owning objects as soon as they
 * exist, so an early return closes them. On success the child's ends close here when LaunchChild
 * returns, and a reader of the child's output depends on that: it sees the end only once no write
 * end is left open.
 */
#include "ChildLaunch.h"

#include <cstring>

namespace kqbench {

namespace {

// For the name "Path", "PATH=x" matches, while "PATHEXT=x" fails because its fifth character is
// not '='.
bool SameName(const std::string& entry, const std::string& name) {
    return entry.size() > name.size() && entry[name.size()] == '=' &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, entry.c_str(), static_cast<int>(name.size()),
                          name.c_str(), static_cast<int>(name.size())) == CSTR_EQUAL;
}

// This process's environment with the changes, as a CreateProcess block.
// Built for the child alone: changing our own environment around the start
// would leak into every thread that reads it meanwhile.
std::string EnvironmentBlock(const Environment& changes) {
    std::vector<std::string> entries;
    if (char* all = GetEnvironmentStringsA()) {
        // The block is a run of null-terminated strings closed by an empty one.
        for (const char* p = all; *p; p += std::strlen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsA(all);
    }
    for (const auto& c : changes) {
        // Goes backwards so that erasing an entry does not shift those still to be checked.
        for (size_t i = entries.size(); i-- > 0;)
            if (SameName(entries[i], c.first)) entries.erase(entries.begin() + static_cast<long>(i));
        if (!c.second.empty()) entries.push_back(c.first + "=" + c.second);
    }
    std::string block;
    // A=1 and B=2 become "A=1\0B=2\0\0"; the extra null ends the block.
    for (const std::string& e : entries) block += e + '\0';
    return block + '\0';
}

// A pipe whose end for the child is inheritable and whose end for us is not.
bool ChildPipe(kq::UniqueKernelHandle* read, kq::UniqueKernelHandle* write, bool childReads) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) return false;
    read->Reset(r);
    write->Reset(w);
    // Both ends start out inheritable. If the child also inherited our end of its input, closing
    // ours would not give it an end of file.
    SetHandleInformation(childReads ? w : r, HANDLE_FLAG_INHERIT, 0);
    return true;
}

}  // namespace

std::string ExeDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    // Keeps the last separator: C:\b\x.exe gives C:\b\. With no separator, npos + 1 is 0 and the
    // result is empty.
    return s.substr(0, s.find_last_of("\\/") + 1);
}

bool LaunchChild(const std::string& exe, const std::string& args, const Environment& env,
                 const LaunchOptions& options, LaunchedChild* out) {
    kq::UniqueKernelHandle inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if (!ChildPipe(&inRead, &inWrite, true) || !ChildPipe(&outRead, &outWrite, false)) return false;
    if (options.errors == ErrorStream::Own && !ChildPipe(&errRead, &errWrite, false)) return false;

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inRead.Get();
    si.hStdOutput = outWrite.Get();
    // Merged gives the child one pipe for both streams, which is what keeps their order.
    si.hStdError = options.errors == ErrorStream::Own      ? errWrite.Get()
                   : options.errors == ErrorStream::Merged ? outWrite.Get()
                                                           : GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi = {};
    const std::string dir = ExeDir();
    const std::string path = dir + exe;
    // The quotes keep a folder name with spaces within the first argument.
    std::string cmd = "\"" + path + "\" " + args;
    std::string block = EnvironmentBlock(env);
    // TRUE is needed for the child to receive the pipe handles set in si.
    if (!CreateProcessA(path.c_str(), &cmd[0], nullptr, nullptr, TRUE, options.creationFlags, &block[0], dir.c_str(),
                        &si, &pi))
        return false;
    // A caller that passed CREATE_SUSPENDED needs the thread handle to resume the child.
    out->process.Reset(pi.hProcess);
    out->thread.Reset(pi.hThread);
    out->pid = pi.dwProcessId;
    // The child's ends are its own now; ours stay.
    out->input = std::move(inWrite);
    out->output = std::move(outRead);
    out->errors = std::move(errRead);
    return true;
}

}  // namespace kqbench
