/*
 * Turns the registry setting into a full library path and loads libraries from such paths.
 * ReadProviderSetting gets the text through the registry table, expands it if its type asks for
 * that, resolves it against the given folder and lets GetFullPathNameA write the result. Both
 * functions that fill out clear it first, so it needs room for at least one byte, and they leave
 * it empty on failure.
 */
#include "ProviderSetting.h"

#include "KQProvider.h"
#include "LibraryLoad.h"
#include "ProviderPath.h"
#include "DeviceTexts.h"
#include "Trace.h"
#include "UniqueHandle.h"

namespace {

LONG SystemOpen(HKEY root, const char* subKey, REGSAM access, HKEY* key) {
    return RegOpenKeyExA(root, subKey, 0, access, key);
}

LONG SystemCreate(HKEY root, const char* subKey, REGSAM access, HKEY* key) {
    return RegCreateKeyExA(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key, nullptr);
}

LONG SystemQuery(HKEY key, const char* value, DWORD* type, BYTE* data, DWORD* size) {
    return RegQueryValueExA(key, value, nullptr, type, data, size);
}

void SystemClose(HKEY key) { kq::RegistryKeyTraits::Close(key); }

const RegistryCalls kSystemRegistry = {SystemOpen, SystemCreate, SystemQuery, SystemClose};

// The value's text, terminated, into buffer; false when it is missing, not
// a text, empty or does not fit.
bool ReadText(const RegistryCalls& registry, HKEY key, char* buffer, DWORD size, DWORD* type) {
    DWORD needed = 0;
    // Asks for type and size only, so a value of the wrong type or too long is turned down before
    // anything is copied.
    if (registry.query(key, KQP_LPT_REG_VALUE, type, nullptr, &needed) != ERROR_SUCCESS) return false;
    if ((*type != REG_SZ && *type != REG_EXPAND_SZ) || needed == 0 || needed > size) return false;
    // The value can change between the two queries, so its type and size are checked again after
    // the second.
    DWORD got = size;
    if (registry.query(key, KQP_LPT_REG_VALUE, type, reinterpret_cast<BYTE*>(buffer), &got) != ERROR_SUCCESS ||
        (*type != REG_SZ && *type != REG_EXPAND_SZ) || got > size)
        return false;
    // The stored text need not carry its terminator; one that fills the
    // whole buffer without one is too long, not cut to a different path.
    if (got == size && buffer[size - 1] != '\0') return false;
    // Four stored characters without a terminator give got 4 and the zero goes to buffer[4]; with
    // one, got is 5 and buffer[5] gets a harmless second zero.
    buffer[got < size ? got : size - 1] = '\0';
    return buffer[0] != '\0';
}

} // namespace

const RegistryCalls& SystemRegistry() { return kSystemRegistry; }

HMODULE LoadProviderLibrary(const char* fullPath) {
    return kq::LoadLibraryBesideSystem(fullPath);
}

KqResult ThisModuleFolder(char* out, DWORD size) {
    out[0] = '\0';
    HMODULE self = nullptr;
    // The reference count stays as it is, so there is no handle to free afterwards.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&ThisModuleFolder), &self))
        return KQ_FAILED;
    DWORD n = GetModuleFileNameA(self, out, size);
    // A name that does not fit is reported as n equal to size and would be cut short.
    if (n == 0 || n >= size) {
        out[0] = '\0';
        return KQ_FAILED;
    }
    while (n > 0 && out[n - 1] != '\\' && out[n - 1] != '/') --n;
    // Cuts just behind the last separator; with no separator n is 0, which leaves "" and fails.
    out[n] = '\0';
    return KqResultOf(n > 0);
}

KqResult ReadProviderSetting(const RegistryCalls& registry, const char* libraryFolder, char* out, DWORD size) {
    out[0] = '\0';
    HKEY key = nullptr;
    LONG rc = registry.open(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY, KEY_QUERY_VALUE, &key);
    // Only a missing key is created; a refused open fails directly. A key made here has no value
    // yet, so the read normally fails next.
    if (rc == ERROR_FILE_NOT_FOUND) rc = registry.create(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY, KEY_QUERY_VALUE, &key);
    if (rc != ERROR_SUCCESS) {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kRegKeyNotOpen);
        return KQ_FAILED;
    }
    char text[MAX_PATH];
    DWORD type = 0;
    bool ok = ReadText(registry, key, text, sizeof text, &type);
    // Closed before ok is looked at, so the failure path releases the key too.
    registry.close(key);
    if (!ok) {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kPathMissing);
        return KQ_FAILED;
    }
    char expanded[MAX_PATH];
    if (type == REG_EXPAND_SZ) {
        DWORD n = ExpandEnvironmentStringsA(text, expanded, sizeof expanded);
        // n counts the terminator, so n equal to the buffer size still fits.
        if (n == 0 || n > sizeof expanded) {
            KQTRACE(KQ_CAT_LIB, kqdev::text::kPathTooLongExpanded, text);
            return KQ_FAILED;
        }
    } else {
        lstrcpynA(expanded, text, sizeof expanded);
    }
    char resolved[MAX_PATH];
    DWORD n = 0;
    if (kqdev::ResolveProviderPath(expanded, libraryFolder, resolved, sizeof resolved))
        n = GetFullPathNameA(resolved, size, out, nullptr);
    // n is 0 when resolving failed. GetFullPathNameA returns the length without terminator on
    // success but the size needed when out is too small, so n >= size means the path was not
    // written.
    if (n == 0 || n >= size) {
        out[0] = '\0';
        KQTRACE(KQ_CAT_LIB, kqdev::text::kPathUnusable, expanded);
        return KQ_FAILED;
    }
    return KQ_DONE;
}
