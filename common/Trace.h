// Call-site helpers for the trace library: every line carries its file and line.
#pragma once
#include "eKQUtil.h"

#define KQTRACE(cat, ...) KqTrace_M((cat), __FILE__, __LINE__, __VA_ARGS__)
#define KQDUMP(cat, data, len) KqDump((cat), __FILE__, __LINE__, (data), (unsigned)(len))
