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

// Settings: environment first, then HKLM "SOFTWARE\ZARNO\eKQAPI".
#define KQ_TRACE_ENV_FILE "EKQ_TRACE_FILE"   // path of the trace file; no file, no trace
#define KQ_TRACE_ENV_MASK "EKQ_TRACE_MASK"   // hexadecimal category mask, default all
#define KQ_TRACE_ENV_FLUSH "EKQ_TRACE_FLUSH" // "1": flush the file after every line
#define KQ_TRACE_REG_FILE "TraceFile"
#define KQ_TRACE_REG_MASK "TraceMask"
