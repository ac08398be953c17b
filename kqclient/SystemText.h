// Text to and from the system: code page conversion, Win32 error texts and
// output that shows ANSI text correctly on a console as well as in a pipe.
#pragma once
#include <windows.h>

#include <cstdio>
#include <string>

namespace kqclient {

// ANSI code page to UTF-8; bytes that do not convert become U+FFFD.
std::string AnsiToUtf8(const std::string& ansi);

// "error 2: The system cannot find the file specified."
std::string Win32ErrorText(DWORD error);

// Writes text (ANSI code page) to stdout or stderr: as wide characters on a
// console, whose code page may differ, as the bytes themselves otherwise.
void WriteText(FILE* stream, const std::string& text);

}  // namespace kqclient
