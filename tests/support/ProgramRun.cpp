/*
 * Runs a program to its end and gathers what it printed and its exit code into one ProgramRun. The
 * public calls differ in the options they hand to Launch, which starts the child, feeds and drains
 * its pipes on helper threads, and waits on the calling thread, either on the process handle or
 * through a debug event loop. On time-out the child is killed before the threads are joined, since
 * the drains end when the pipes close.
 */
#include "ProgramRun.h"

#include "ChildLaunch.h"
#include "UniqueHandle.h"

#include <cstring>
#include <thread>

namespace kqtest {

namespace {

// Takes ownership of the handle and appends until a read fails or gives zero bytes, which happens
// once the write ends of the pipe are closed. The string must outlive the thread and not be read
// before the join.
void Drain(HANDLE from, std::string* into) {
    kq::UniqueKernelHandle pipe(from);
    char buf[16384];
    DWORD got;
    while (ReadFile(pipe.Get(), buf, sizeof buf, &got, nullptr) && got) into->append(buf, got);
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
        // Unsigned subtraction survives the tick counter wrapping: start 0xFFFFFFF0 and now 0x10
        // give 32 ms. The wait gets just the time left, so a child that raises many events can't
        // extend the limit.
        DWORD spent = GetTickCount() - start;
        DEBUG_EVENT ev = {};
        if (spent >= timeoutMs || !WaitForDebugEvent(&ev, timeoutMs - spent)) return false;
        DWORD status = DBG_CONTINUE;
        switch (ev.dwDebugEventCode) {
        case OUTPUT_DEBUG_STRING_EVENT: r->debugOutput.push_back(DebugString(pi.hProcess, ev.u.DebugString)); break;
        // The debugger owns the image files' handles it is given.
        case CREATE_PROCESS_DEBUG_EVENT: kq::UniqueKernelHandle(ev.u.CreateProcessInfo.hFile); break;
        case LOAD_DLL_DEBUG_EVENT: kq::UniqueKernelHandle(ev.u.LoadDll.hFile); break;
        case EXCEPTION_DEBUG_EVENT:
            // Only the loader's first breakpoint is ours to swallow.
            if (ev.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) status = DBG_EXCEPTION_NOT_HANDLED;
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            r->exitCode = static_cast<int>(ev.u.ExitProcess.dwExitCode);
            // The loop returns here and skips the call at its end, so this last event is continued
            // by hand; otherwise the debuggee stays suspended.
            ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, DBG_CONTINUE);
            return true;
        default: break;
        }
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, status);
    }
}

ProgramRun Launch(const std::string& exe, const std::string& args, const Environment& env, const std::string& input,
                  DWORD timeoutMs, bool debug, kqbench::ErrorStream errors) {
    ProgramRun r;
    kqbench::LaunchOptions options;
    options.errors = errors;
    options.creationFlags = debug ? DEBUG_ONLY_THIS_PROCESS : 0;
    kqbench::LaunchedChild child;
    if (!kqbench::LaunchChild(exe, args, env, options, &child)) return r;
    HANDLE inWrite = child.input.Release();
    // Input goes out on its own thread because a large input and a child that fills its output
    // pipe before reading would block each other. Capturing input by reference works because the
    // thread is joined before Launch returns.
    std::thread writer([inWrite, &input] {
        kq::UniqueKernelHandle in(inWrite);
        DWORD written = 0;
        if (!input.empty()) WriteFile(in.Get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    });
    std::thread outReader(Drain, child.output.Release(), &r.out);
    std::thread errReader;
    if (child.errors) errReader = std::thread(Drain, child.errors.Release(), &r.err);
    PROCESS_INFORMATION pi = {child.process.Get(), child.thread.Get(), child.pid, 0};
    bool ended;
    if (debug) {
        // WaitForDebugEvent works only on the thread that created the debuggee, so this loop can't
        // move to a helper thread.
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
    if (errReader.joinable()) errReader.join();
    return r;
}

}  // namespace

ProgramRun RunProgram(const std::string& exe, const std::string& args, const Environment& env,
                      const std::string& input, DWORD timeoutMs) {
    return Launch(exe, args, env, input, timeoutMs, false, kqbench::ErrorStream::Own);
}

ProgramRun RunMerged(const std::string& exe, const std::string& args, DWORD timeoutMs) {
    return Launch(exe, args, Environment(), std::string(), timeoutMs, false, kqbench::ErrorStream::Merged);
}

ProgramRun RunDebugged(const std::string& exe, const std::string& args, const Environment& env, DWORD timeoutMs) {
    return Launch(exe, args, env, std::string(), timeoutMs, true, kqbench::ErrorStream::Own);
}

}  // namespace kqtest
