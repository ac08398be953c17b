// Formatting of trace lines and dumps; no system calls, so it builds anywhere.
#pragma once
#include <cstdarg>
#include <cstddef>

namespace kq::tracefmt {

// Formats with the small printf subset of the trace interface into out
// (always terminated when cap > 0). Unknown conversions are copied as text and
// consume no argument. Returns the number of characters written.
size_t FormatText(char* out, size_t cap, const char* format, va_list args);

// Same, from a variable argument list.
size_t FormatTextV(char* out, size_t cap, const char* format, ...);

// Writes the hex lines of a dump ("0000: 01 02 ... |..|\n" for each 16 bytes)
// into out; returns the characters written (terminated, truncated to cap).
size_t FormatDump(char* out, size_t cap, const void* data, unsigned length);

// The last path component of a source file name.
const char* BaseName(const char* path);

} // namespace kq::tracefmt
