// Trace sink: one formatted write per line into the file named by the
// settings. Settings that cannot be used are reported, once per process.
#include "eKQUtil.h"
#include "TraceFormat.h"
#include "TraceSettings.h"
#include "RegistryOpen.h"
#include "Buffer.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

struct Sink {
    INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    HANDLE file = INVALID_HANDLE_VALUE;
    // Appends from two threads at once may land on the same offset under Wine,
    // so the writes of one process go one at a time.
    SRWLOCK writing = SRWLOCK_INIT;
    unsigned mask = kq::tracefmt::kDefaultMask;
    bool flush = false;
};
Sink g_sink;

const char kSettingsKey[] = "SOFTWARE\\ZARNO\\eKQAPI";

// A setting's text, or why there is none.
enum class Read { Missing, Ok, Bad };

// REG_SZ as it stands, REG_EXPAND_SZ expanded; anything else is Bad.
Read ReadRegText(HKEY key, const char* value, char* out, DWORD size, char* why, size_t whyCap) {
    char raw[MAX_PATH + 1] = {};
    DWORD type = 0;
    DWORD len = sizeof raw - 1;
    LONG rc = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<BYTE*>(raw), &len);
    if (rc == ERROR_FILE_NOT_FOUND) return Read::Missing;
    if (rc == ERROR_MORE_DATA) {
        std::snprintf(why, whyCap, "value %s is longer than %u characters", value, static_cast<unsigned>(size - 1));
        return Read::Bad;
    }
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        std::snprintf(why, whyCap, "value %s is not a text (REG_SZ or REG_EXPAND_SZ)", value);
        return Read::Bad;
    }
    raw[len < sizeof raw ? len : sizeof raw - 1] = '\0';
    if (type == REG_SZ) {
        if (std::strlen(raw) >= size) {
            std::snprintf(why, whyCap, "value %s is longer than %u characters", value, static_cast<unsigned>(size - 1));
            return Read::Bad;
        }
        std::strcpy(out, raw);
        return Read::Ok;
    }
    DWORD n = ExpandEnvironmentStringsA(raw, out, size);
    if (n == 0 || n > size) {
        std::snprintf(why, whyCap, "value %s '%.80s' expands to more than %u characters", value, raw,
                      static_cast<unsigned>(size - 1));
        return Read::Bad;
    }
    return Read::Ok;
}

// An environment variable's text; Bad when it does not fit.
Read ReadEnv(const char* name, char* out, DWORD size, char* why, size_t whyCap) {
    DWORD n = GetEnvironmentVariableA(name, out, size);
    if (n == 0) return Read::Missing;
    if (n >= size) {
        out[0] = '\0';
        std::snprintf(why, whyCap, "%s is longer than %u characters", name, static_cast<unsigned>(size - 1));
        return Read::Bad;
    }
    return Read::Ok;
}

// Where notes go: the debugger channel, and standard error when the process
// has one (a console host; a service has none).
void Report(const char* text) {
    char line[640];
    int n = std::snprintf(line, sizeof line, "eKQUtil: %s\n", text);
    if (n <= 0) return;
    size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    OutputDebugStringA(line);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err && err != INVALID_HANDLE_VALUE && GetFileType(err) != FILE_TYPE_UNKNOWN) {
        DWORD written;
        WriteFile(err, line, static_cast<DWORD>(length), &written, nullptr);
    }
}

// Settings that were not taken, told once the sink is open.
struct Notes {
    static constexpr size_t kCap = 512;
    char text[3][kCap] = {};
    int count = 0;
    char* Add() { return text[count < 3 ? count++ : 2]; }
};

// The trace file's path; empty when none is set or the setting is unusable.
void ReadFileSetting(HKEY key, char* path, DWORD size, Notes& notes) {
    char why[Notes::kCap];
    Read r = ReadEnv(KQ_TRACE_ENV_FILE, path, size, why, sizeof why);
    if (r == Read::Missing && key) r = ReadRegText(key, KQ_TRACE_REG_FILE, path, size, why, sizeof why);
    if (r == Read::Bad) std::snprintf(notes.Add(), Notes::kCap, "%s; no trace is written", why);
    if (r != Read::Ok) path[0] = '\0';
}

unsigned ReadMaskSetting(HKEY key, Notes& notes) {
    char text[64];
    char why[Notes::kCap];
    Read r = ReadEnv(KQ_TRACE_ENV_MASK, text, sizeof text, why, sizeof why);
    const char* source = KQ_TRACE_ENV_MASK;
    if (r == Read::Missing && key) {
        source = "value " KQ_TRACE_REG_MASK;
        DWORD type = 0, dword = 0, len = sizeof dword;
        LONG rc = RegQueryValueExA(key, KQ_TRACE_REG_MASK, nullptr, &type, reinterpret_cast<BYTE*>(&dword), &len);
        if (rc == ERROR_FILE_NOT_FOUND) return kq::tracefmt::kDefaultMask;
        if (rc == ERROR_SUCCESS && type == REG_DWORD && len == sizeof dword) return dword;
        // A mask typed in as text ("reg add" without /t) is read as the environment's is.
        r = ReadRegText(key, KQ_TRACE_REG_MASK, text, sizeof text, why, sizeof why);
        if (r == Read::Bad) {
            std::snprintf(notes.Add(), Notes::kCap,
                          "value %s is neither a REG_DWORD nor a hexadecimal text; the default %x (all categories) "
                          "is used",
                          KQ_TRACE_REG_MASK, kq::tracefmt::kDefaultMask);
            return kq::tracefmt::kDefaultMask;
        }
    }
    unsigned mask = kq::tracefmt::kDefaultMask;
    if (r == Read::Missing || (r == Read::Ok && kq::tracefmt::ParseMask(text, &mask))) return mask;
    kq::tracefmt::BadMaskNote(notes.Add(), Notes::kCap, source, r == Read::Ok ? text : "(too long)");
    return kq::tracefmt::kDefaultMask;
}

void OpenFailedNote(Notes& notes, const char* path) {
    DWORD error = GetLastError();
    char why[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, why, sizeof why,
                   nullptr);
    size_t w = std::strlen(why);
    while (w && (why[w - 1] == '\n' || why[w - 1] == '\r' || why[w - 1] == ' ')) why[--w] = '\0';
    std::snprintf(notes.Add(), Notes::kCap,
                  "cannot open the trace file '%.300s' (error %lu: %.120s); no trace is written", path,
                  static_cast<unsigned long>(error), why);
}

void WriteNoteLine(const char* text);

// Settings: environment first, then the registry. Whatever is not taken is
// reported once, here, so a trace that stays empty is never a mystery.
BOOL CALLBACK OpenSink(PINIT_ONCE, PVOID, PVOID*) {
    kq::UniqueRegistryKey key = kq::OpenRegistryKey(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_READ);
    Notes notes;
    char path[MAX_PATH] = {};
    ReadFileSetting(key.Get(), path, sizeof path, notes);
    // Without a file nothing is written, and the mask does not matter.
    if (path[0]) g_sink.mask = ReadMaskSetting(key.Get(), notes);
    key.Reset();
    char text[8];
    DWORD n = GetEnvironmentVariableA(KQ_TRACE_ENV_FLUSH, text, sizeof text);
    g_sink.flush = n == 1 && text[0] == '1';
    if (path[0]) {
        g_sink.file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (g_sink.file == INVALID_HANDLE_VALUE) OpenFailedNote(notes, path);
    }
    for (int i = 0; i < notes.count; ++i) {
        Report(notes.text[i]);
        WriteNoteLine(notes.text[i]);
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
                          kq::tracefmt::BaseName(file), line);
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

// A note also goes into the trace itself, whatever the mask, when the file is open.
void WriteNoteLine(const char* text) {
    if (g_sink.file == INVALID_HANDLE_VALUE) return;
    char buf[768];
    size_t n = static_cast<size_t>(Prefix(buf, sizeof buf, 0, "eKQUtil", 0));
    int m = std::snprintf(buf + n, sizeof buf - n, "eKQUtil: %s\n", text);
    if (m <= 0) return;
    n += static_cast<size_t>(m) < sizeof buf - n ? static_cast<size_t>(m) : sizeof buf - n - 1;
    Write(buf, n);
}

} // namespace

extern "C" int __cdecl KqTrace_M(unsigned category, const char* file, int line, const char* format, ...) {
    if (!Enabled(category)) return 0;
    char buf[2048];
    size_t n = static_cast<size_t>(Prefix(buf, sizeof buf, category, file, line));
    va_list ap;
    va_start(ap, format);
    n += kq::tracefmt::FormatText(buf + n, sizeof buf - n - 1, format, ap);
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
    kq::Buffer block;
    if (!block.Allocate(cap)) return 0;
    char* buf = reinterpret_cast<char*>(block.Data());
    size_t n = static_cast<size_t>(Prefix(buf, cap, category, file, line));
    n += static_cast<size_t>(std::snprintf(buf + n, cap - n, "dump %u bytes%s\n", length, shown < length ? " (cut)" : ""));
    n += kq::tracefmt::FormatDump(buf + n, cap - n, data, shown);
    Write(buf, n);
    return 1;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
