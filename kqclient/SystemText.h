// Text to and from the system: code page conversion, Win32 error texts and
// output in the user's encoding on a console as well as in a pipe.
#pragma once
#include <windows.h>

#include <cstdio>
#include <string>

namespace kqclient {

// ANSI code page to UTF-8; bytes that do not convert become U+FFFD.
std::string AnsiToUtf8(const std::string& ansi);

// "error 2: The system cannot find the file specified."
std::string Win32ErrorText(DWORD error);

// Writes UTF-8 text for people to stdout or stderr: as UTF-16 to a console
// (WriteConsoleW); redirected, in the code page of the console the process
// is attached to (chcp); without a console, as UTF-8.
void WriteText(FILE* stream, const std::string& utf8);

// Writes UTF-8 text for programs (JSON): UTF-16 to a console, the bytes
// themselves everywhere else.
void WriteUtf8(FILE* stream, const std::string& utf8);

}  // namespace kqclient
