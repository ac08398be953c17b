// Runs a program of the build folder to its end, with its own input, its
// own environment changes, and its output and error output kept apart.
#pragma once
#include "ChildLaunch.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace kqtest {

struct ProgramRun {
    int exitCode = -1;  // -1: did not start, or did not end in time (then killed)
    std::string out;
    std::string err;
    std::vector<std::string> debugOutput;  // RunDebugged: each OutputDebugString text
    static std::string FirstLine(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }
};

using kqbench::Environment;

// "<folder of this program>\exe args"; input is written to its standard input,
// which is then closed. Waits up to timeoutMs.
ProgramRun RunProgram(const std::string& exe, const std::string& args, const Environment& env = {},
                      const std::string& input = std::string(), DWORD timeoutMs = 60000);

// Its standard output and error on one pipe, in the order written, in out.
ProgramRun RunMerged(const std::string& exe, const std::string& args, DWORD timeoutMs = 60000);

// The same with this process as the program's debugger, which is how the
// texts it passes to OutputDebugString can be seen.
ProgramRun RunDebugged(const std::string& exe, const std::string& args, const Environment& env = {},
                       DWORD timeoutMs = 60000);

}  // namespace kqtest
