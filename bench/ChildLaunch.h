// Starting a program of this program's folder with its standard streams on
// pipes of ours: the one way the benchmarks and the tests start children.
#pragma once
#include "UniqueHandle.h"

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace kqbench {

// Folder of this program, with a trailing backslash.
std::string ExeDir();

// Variables changed for the child only; an empty value removes one.
using Environment = std::vector<std::pair<std::string, std::string>>;

enum class ErrorStream {
    Inherited,  // this process's standard error
    Own,        // a pipe of its own (LaunchedChild::errors)
    Merged,     // the output pipe, in the order written
};

struct LaunchOptions {
    ErrorStream errors = ErrorStream::Inherited;
    DWORD creationFlags = 0;  // e.g. CREATE_SUSPENDED, DEBUG_ONLY_THIS_PROCESS
};

struct LaunchedChild {
    kq::UniqueKernelHandle process;
    kq::UniqueKernelHandle thread;
    kq::UniqueKernelHandle input;   // write end of its standard input
    kq::UniqueKernelHandle output;  // read end of its standard output
    kq::UniqueKernelHandle errors;  // read end of its standard error (ErrorStream::Own)
    DWORD pid = 0;
};

// Starts "<ExeDir>exe args" in ExeDir with this process's environment and
// the changes. False, with nothing started, when a pipe or the process
// cannot be made.
bool LaunchChild(const std::string& exe, const std::string& args, const Environment& env,
                 const LaunchOptions& options, LaunchedChild* out);

}  // namespace kqbench
