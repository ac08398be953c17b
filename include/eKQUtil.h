// Trace and dump calls of the framework's utility library.
#pragma once

// The library exports these through its .def file (names and ordinals), so
// its own build declares them plainly.
#ifdef EKQUTIL_BUILD
#define EKQUTIL_API
#else
#define EKQUTIL_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

// printf-style; only %d %x %s %ld %lu (and %u, %%) are understood.
EKQUTIL_API int __cdecl KqTrace_M(unsigned category, const char* file, int line, const char* format, ...);
EKQUTIL_API int __cdecl KqDump(unsigned category, const char* file, int line, const void* data, unsigned length);

#ifdef __cplusplus
}
#endif

// Categories in use.
#define KQ_CAT_DUMP 0x1u
#define KQ_CAT_COMM 0x80u
#define KQ_CAT_LIB 0x800u

// Settings: environment first, then HKLM "SOFTWARE\ZARNO\eKQAPI". Read once
// per process, at the first trace call; a setting that cannot be used is
// reported once (OutputDebugString, standard error when the process has one,
// and the trace file itself when it is open).
#define KQ_TRACE_ENV_FILE "EKQ_TRACE_FILE"   // path of the trace file; no file, no trace
#define KQ_TRACE_ENV_MASK "EKQ_TRACE_MASK"   // category mask, 1 to 8 hex digits; default and fallback ffffffff
#define KQ_TRACE_ENV_FLUSH "EKQ_TRACE_FLUSH" // "1": flush the file after every line
#define KQ_TRACE_REG_FILE "TraceFile"        // REG_SZ, or REG_EXPAND_SZ (expanded)
#define KQ_TRACE_REG_MASK "TraceMask"        // REG_DWORD, or hexadecimal text as above
