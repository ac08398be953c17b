#include "StartCheck.h"

#include <windows.h>

#include "Backoff.h"
#include "KQProvider.h"
#include "RegistryOpen.h"
#include "UniqueHandle.h"
#include "eKQModule.h"
#include "eKQUtil.h"

namespace kqhost {

namespace {

const char kSettingsKey[] = "SOFTWARE\\ZARNO\\eKQAPI";
// The failure lines of a start sit at the end of an appended file.
const DWORD kTraceTail = 1 << 20;
const size_t kMaxTraceLines = 12;
const DWORD kNameBusyWaitMs = 2000;

// The communicator's names: mutex, event and segment with the global prefix
// wherever there are sessions, as every sender opens them.
std::string Scoped(const std::string& name) {
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    bool sessions = kernel && GetProcAddress(kernel, "ProcessIdToSessionId") != nullptr;
    return (sessions ? "Global\\" : "") + name;
}

using Handle = kq::UniqueKernelHandle;

// Its section decides whether the name is taken, as for the device's own
// start; one of another account, which refuses the rights asked for, is
// taken too. A sender keeps the last device's section open for the moment
// of a message, so the name counts as taken only when it stays so a while.
bool NameInUse(const std::string& mailbox) {
    const DWORD start = GetTickCount();
    for (CBackoff backoff(20, 320);;) {
        Handle section(OpenFileMappingA(FILE_MAP_READ, FALSE, Scoped(mailbox).c_str()));
        if (!section && GetLastError() != ERROR_ACCESS_DENIED) return false;
        if (GetTickCount() - start >= kNameBusyWaitMs) return true;
        Sleep(backoff.Next());
    }
}

// All three objects open with a sender's rights; nothing is waited for.
bool Ready(const std::string& mailbox) {
    Handle mutex(OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, Scoped(ekq::kMutexPrefix + mailbox).c_str()));
    Handle event(OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, Scoped(ekq::kEventPrefix + mailbox).c_str()));
    Handle segment(OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, Scoped(mailbox).c_str()));
    return mutex && event && segment;
}

// REG_SZ, or REG_EXPAND_SZ expanded; false when missing or not a text.
bool RegText(const char* keyPath, const char* value, std::string* out) {
    kq::UniqueRegistryKey key = kq::OpenRegistryKey(HKEY_LOCAL_MACHINE, keyPath, KEY_QUERY_VALUE);
    if (!key) return false;
    char raw[MAX_PATH + 1] = {};
    DWORD type = 0, size = sizeof raw - 1;
    LONG rc = RegQueryValueExA(key.Get(), value, nullptr, &type, reinterpret_cast<BYTE*>(raw), &size);
    key.Reset();
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    raw[size < sizeof raw ? size : sizeof raw - 1] = '\0';
    if (type == REG_SZ) {
        *out = raw;
        return true;
    }
    char expanded[MAX_PATH + 1] = {};
    DWORD n = ExpandEnvironmentStringsA(raw, expanded, sizeof expanded);
    if (n == 0 || n > sizeof expanded) return false;
    *out = expanded;
    return true;
}

// Where the device's trace goes, by the trace library's own order.
std::string TraceFile() {
    char path[MAX_PATH + 1] = {};
    DWORD n = GetEnvironmentVariableA(KQ_TRACE_ENV_FILE, path, sizeof path);
    if (n > 0 && n < sizeof path) return path;
    if (n >= sizeof path) return std::string();
    std::string value;
    return RegText(kSettingsKey, KQ_TRACE_REG_FILE, &value) ? value : std::string();
}

// The file's last kTraceTail bytes, from the first whole line among them.
bool ReadTail(const std::string& path, std::string* out) {
    kq::UniqueFileHandle file(CreateFileA(path.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size = {};
    bool ok = GetFileSizeEx(file.Get(), &size) != FALSE;
    LONGLONG from = ok && size.QuadPart > kTraceTail ? size.QuadPart - kTraceTail : 0;
    LARGE_INTEGER at;
    at.QuadPart = from;
    ok = ok && SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN);
    std::string text(ok ? static_cast<size_t>(size.QuadPart - from) : 0, '\0');
    DWORD got = 0;
    ok = ok && (text.empty() || ReadFile(file.Get(), &text[0], static_cast<DWORD>(text.size()), &got, nullptr));
    file.Reset();
    if (!ok) return false;
    text.resize(got);
    if (from > 0) {
        size_t newline = text.find('\n');
        text.erase(0, newline == std::string::npos ? text.size() : newline + 1);
    }
    *out = text;
    return true;
}

StartFacts Gather(const std::string& mailbox, bool inUseBefore) {
    StartFacts f;
    f.mailbox = mailbox;
    f.inUseBefore = inUseBefore;
    f.readyAfter = Ready(mailbox);
    if (f.readyAfter && !f.inUseBefore) return f;
    f.traceFile = TraceFile();
    std::string text;
    if (!f.traceFile.empty() && ReadTail(f.traceFile, &text)) {
        f.traceRead = true;
        f.traceLines = StartFailureLines(text, GetCurrentProcessId(), kMaxTraceLines);
    }
    f.provider = RegText(KQP_LPT_REG_KEY, KQP_LPT_REG_VALUE, &f.providerPath) ? StartFacts::ProviderSet : StartFacts::ProviderMissing;
    return f;
}

}  // namespace

StartOutcome StartDevice(DeviceHost& device) {
    StartOutcome out;
    int rc = 0;
    out.serviceName = device.ServiceName(&rc);
    const std::string mailbox =
        ekq::kReceiverPrefix + (rc == KQSD_OK && !out.serviceName.empty() ? out.serviceName : ekq::kDeviceName);
    const bool inUse = NameInUse(mailbox);
    if (!inUse) {
        out.attempted = true;
        out.rc = device.Start();
    }
    out.facts = Gather(mailbox, inUse);
    out.verdict = JudgeStart(out.facts);
    return out;
}

}  // namespace kqhost
