/*
 * Chooses the namespace prefix for kernel object names and inserts it in place. The answer rests
 * on one probe of the system, cached for the process, which SessionPrefix triggers only for a
 * scope that needs it.
 */
#include "TermServ.h"

#include <windows.h>

#include <cstring>

#include "CommonTexts.h"
#include "Trace.h"

namespace {
bool g_probed = false;
bool g_multiSession = false;

typedef BOOL(WINAPI* ProcessIdToSessionIdFn)(DWORD, DWORD*);
}  // namespace

bool IsMultiSession() {
    if (g_probed) return g_multiSession;
    bool answer = false;
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    if (kernel) {
        // Looked up at run time, so the code still loads where the function is not exported.
        auto fn = reinterpret_cast<ProcessIdToSessionIdFn>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "ProcessIdToSessionId")));
        DWORD session = 0;
        if (fn) answer = fn(GetCurrentProcessId(), &session) != FALSE;
    }
    g_multiSession = answer;
    g_probed = true;
    KQTRACE(KQ_CAT_COMM, kq::commtext::kSessionKind, answer ? "" : "not ");
    return answer;
}

const char* SessionPrefix(int scope) {
    if (scope == SCOPE_UNPREFIXED || !IsMultiSession()) return "";
    return scope == SCOPE_GLOBAL ? "Global\\" : "Local\\";
}

char* AddSessionPrefix(char* name, size_t capacity, int scope) {
    const char* prefix = SessionPrefix(scope);
    size_t p = strlen(prefix);
    size_t n = strlen(name);
    // The 1 is the terminator: "abc" with "Local\" needs 6 + 3 + 1 = 10 bytes.
    if (p + n + 1 > capacity) return nullptr;
    memmove(name + p, name, n + 1);
    memcpy(name, prefix, p);
    return name;
}
