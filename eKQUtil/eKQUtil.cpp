// Trace sink: one formatted write per line into the file named by the settings.
#include "eKQUtil.h"
#include "TraceFormat.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Sink {
    INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    HANDLE file = INVALID_HANDLE_VALUE;
    // Appends from two threads at once may land on the same offset under Wine,
    // so the writes of one process go one at a time.
    SRWLOCK writing = SRWLOCK_INIT;
    unsigned mask = 0xFFFFFFFFu;
    bool flush = false;
};
Sink g_sink;

bool ReadRegString(const char* value, char* out, DWORD size) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZARNO\\eKQAPI", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0;
    DWORD len = size - 1;
    LONG rc = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &len);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    out[len < size ? len : size - 1] = '\0';
    return out[0] != '\0';
}

bool ReadRegDword(const char* value, DWORD* out) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ZARNO\\eKQAPI", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, len = sizeof(DWORD);
    LONG rc = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(out), &len);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS && type == REG_DWORD;
}

BOOL CALLBACK OpenSink(PINIT_ONCE, PVOID, PVOID*) {
    char path[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA(KQ_TRACE_ENV_FILE, path, sizeof path);
    if (n == 0 || n >= sizeof path) {
        if (!ReadRegString(KQ_TRACE_REG_FILE, path, sizeof path)) path[0] = '\0';
    }
    char text[32];
    n = GetEnvironmentVariableA(KQ_TRACE_ENV_MASK, text, sizeof text);
    DWORD regMask;
    if (n > 0 && n < sizeof text)
        g_sink.mask = static_cast<unsigned>(std::strtoul(text, nullptr, 16));
    else if (ReadRegDword(KQ_TRACE_REG_MASK, &regMask))
        g_sink.mask = regMask;
    n = GetEnvironmentVariableA(KQ_TRACE_ENV_FLUSH, text, sizeof text);
    g_sink.flush = n == 1 && text[0] == '1';
    if (path[0]) {
        g_sink.file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    return TRUE;
}

bool Enabled(unsigned category) {
    InitOnceExecuteOnce(&g_sink.once, OpenSink, nullptr, nullptr);
    return g_sink.file != INVALID_HANDLE_VALUE && (g_sink.mask & category) != 0;
}

// Time, process, thread, category and call site; the text follows " | ".
int Prefix(char* out, size_t cap, unsigned category, const char* file, int line) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    int n = std::snprintf(out, cap, "%02u:%02u:%02u.%03u %5lu %5lu %04x %s:%d | ", t.wHour, t.wMinute, t.wSecond,
                          t.wMilliseconds, GetCurrentProcessId(), GetCurrentThreadId(), category,
                          kqtrace::BaseName(file), line);
    return n < 0 ? 0 : (static_cast<size_t>(n) >= cap ? static_cast<int>(cap - 1) : n);
}

void Write(const char* text, size_t length) {
    DWORD written;
    AcquireSRWLockExclusive(&g_sink.writing);
    // A failing sink must change nothing for the caller.
    WriteFile(g_sink.file, text, static_cast<DWORD>(length), &written, nullptr);
    if (g_sink.flush) FlushFileBuffers(g_sink.file);
    ReleaseSRWLockExclusive(&g_sink.writing);
}

} // namespace

extern "C" int __cdecl KqTrace_M(unsigned category, const char* file, int line, const char* format, ...) {
    if (!Enabled(category)) return 0;
    char buf[2048];
    size_t n = static_cast<size_t>(Prefix(buf, sizeof buf, category, file, line));
    va_list ap;
    va_start(ap, format);
    n += kqtrace::FormatText(buf + n, sizeof buf - n - 1, format, ap);
    va_end(ap);
    buf[n++] = '\n';
    Write(buf, n);
    return 1;
}

extern "C" int __cdecl KqDump(unsigned category, const char* file, int line, const void* data, unsigned length) {
    if (!Enabled(category)) return 0;
    // Large dumps are cut: the trace is for reading, not for storing payloads.
    const unsigned shown = length > 4096 ? 4096 : length;
    size_t cap = 128 + (shown / 16 + 1) * 80;
    char* buf = static_cast<char*>(std::malloc(cap));
    if (!buf) return 0;
    size_t n = static_cast<size_t>(Prefix(buf, cap, category, file, line));
    n += static_cast<size_t>(std::snprintf(buf + n, cap - n, "dump %u bytes%s\n", length, shown < length ? " (cut)" : ""));
    n += kqtrace::FormatDump(buf + n, cap - n, data, shown);
    Write(buf, n);
    std::free(buf);
    return 1;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
