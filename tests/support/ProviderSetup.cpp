/*
 * Edits HKEY_LOCAL_MACHINE to add and remove printers and to set the provider's values, and passes
 * text commands to the simulated provider. The printer functions write subkeys of the Printers key
 * directly, while LocalPrinters asks the spooler. ScopedProviderPath saves two values of the
 * provider key when built and restores them when destroyed, so changes to that key belong inside
 * its lifetime. ScopedPrinters instead empties the printer list at both ends and does not bring
 * back what was there.
 */
#include "ProviderSetup.h"

#include "KQProvider.h"
#include "KQSimControl.h"

#include <winspool.h>

namespace kqtest {

const char* const kPrintersKey = "System\\CurrentControlSet\\Control\\Print\\Printers";

namespace {

typedef int(__stdcall* SimControlProc)(const char*, char*, unsigned);

bool SetString(HKEY key, const char* name, const std::string& value) {
    // The size counts the terminating null, as REG_SZ needs: "ABC" is written as 4 bytes.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

// Asks for the size first, then reads into a buffer of that size. A value with no data succeeds
// and leaves out empty, so the result tells an empty value from a missing one.
bool ReadValue(HKEY key, const char* name, DWORD* type, std::vector<BYTE>& out) {
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
    out.resize(size);
    return RegQueryValueExA(key, name, nullptr, type, size ? out.data() : nullptr, &size) == ERROR_SUCCESS;
}

HKEY CreateProviderKey() {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return nullptr;
    return key;
}

std::string ExeFolder() {
    char path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

} // namespace

bool InstallPrinter(const std::string& name, const std::string& port, const std::string& driver) {
    HKEY key = nullptr;
    std::string path = std::string(kPrintersKey) + "\\" + name;
    // Opens the key if it already exists, so installing the same name again overwrites its values.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    DWORD attributes = PRINTER_ATTRIBUTE_LOCAL;
    bool ok = SetString(key, "Name", name) && SetString(key, "Port", port) && SetString(key, "Printer Driver", driver) &&
              RegSetValueExA(key, "Attributes", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&attributes),
                             sizeof attributes) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool RemovePrinter(const std::string& name) {
    std::string path = std::string(kPrintersKey) + "\\" + name;
    return RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str()) == ERROR_SUCCESS;
}

void RemoveAllPrinters() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPrintersKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    std::vector<std::string> names;
    char name[512];
    for (DWORD i = 0;; ++i) {
        // RegEnumKeyExA replaces len with the length of the name, so the full buffer size must be
        // set again on each turn.
        DWORD len = sizeof name;
        if (RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, len);
    }
    // Deletion waits until the names are collected, because removing subkeys during the
    // enumeration shifts the indexes and would skip some.
    for (const std::string& n : names) RegDeleteTreeA(key, n.c_str());
    RegCloseKey(key);
}

std::vector<std::string> LocalPrinters() {
    std::vector<std::string> out;
    DWORD needed = 0, count = 0;
    // This first call is made for the byte count; zero means nothing to list or a failure, and
    // both give an empty result.
    EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    if (!needed) return out;
    std::vector<BYTE> buffer(needed);
    if (!EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count)) return out;
    const PRINTER_INFO_2A* p = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.data());
    // The name pointers lead into buffer, so the texts are copied before it is freed.
    for (DWORD i = 0; i < count; ++i) out.emplace_back(p[i].pPrinterName ? p[i].pPrinterName : "");
    return out;
}

ScopedPrinters::ScopedPrinters(const std::vector<std::string>& names) {
    RemoveAllPrinters();
    for (const std::string& n : names) InstallPrinter(n);
}

ScopedPrinters::~ScopedPrinters() { RemoveAllPrinters(); }

std::string SimProviderPath() { return ExeFolder() + KQSIM_DLL_NAME; }

ScopedProviderPath::ScopedProviderPath() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    m_hadKey = true;
    m_hadValue = ReadValue(key, KQP_LPT_REG_VALUE, &m_type, m_old);
    DWORD type = 0;
    m_hadConfig = ReadValue(key, KQSIM_REG_CONFIG, &type, m_oldConfig) && type == REG_SZ;
    RegCloseKey(key);
}

// Delegating takes the snapshot first, so Set can't overwrite the old value before it is saved.
ScopedProviderPath::ScopedProviderPath(const std::string& path) : ScopedProviderPath() { Set(path); }

ScopedProviderPath::~ScopedProviderPath() {
    // The key was absent at the start, so all of it goes, with whatever was written in between.
    if (!m_hadKey) {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY);
        return;
    }
    HKEY key = CreateProviderKey();
    if (!key) return;
    // The saved type and bytes go back as they were read, even a zero-length value; a value that
    // was absent before is deleted.
    if (m_hadValue)
        RegSetValueExA(key, KQP_LPT_REG_VALUE, 0, m_type, m_old.empty() ? nullptr : m_old.data(),
                       static_cast<DWORD>(m_old.size()));
    else
        RegDeleteValueA(key, KQP_LPT_REG_VALUE);
    if (m_hadConfig)
        RegSetValueExA(key, KQSIM_REG_CONFIG, 0, REG_SZ, m_oldConfig.data(), static_cast<DWORD>(m_oldConfig.size()));
    else
        RegDeleteValueA(key, KQSIM_REG_CONFIG);
    RegCloseKey(key);
}

bool ScopedProviderPath::Set(const std::string& path) {
    return SetRaw(REG_SZ, path.c_str(), static_cast<DWORD>(path.size() + 1));
}

bool ScopedProviderPath::SetRaw(DWORD type, const void* data, DWORD size) {
    HKEY key = CreateProviderKey();
    if (!key) return false;
    bool ok = RegSetValueExA(key, KQP_LPT_REG_VALUE, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

bool ScopedProviderPath::RemoveValue() {
    HKEY key = nullptr;
    // A key that can't be opened counts as success, and so does a missing value below, so this can
    // be called twice.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return true;
    LONG rc = RegDeleteValueA(key, KQP_LPT_REG_VALUE);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool ScopedProviderPath::RemoveKey() {
    LONG rc = RegDeleteTreeA(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return false;
    // RegDeleteTreeA may have removed the key itself already, so "not found" is accepted here too.
    rc = RegDeleteKeyA(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool ProviderKeyExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

bool SetSimConfigValue(const std::string& path) {
    HKEY key = CreateProviderKey();
    if (!key) return false;
    bool ok = SetString(key, KQSIM_REG_CONFIG, path);
    RegCloseKey(key);
    return ok;
}

bool RemoveSimConfigValue() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return true;
    LONG rc = RegDeleteValueA(key, KQSIM_REG_CONFIG);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

std::string SimControl(const std::string& command) {
    // GetModuleHandleA finds the DLL only if this process has already loaded it and does not load
    // it. Commands thus reach the copy in this process, not one in a separate host process.
    HMODULE sim = GetModuleHandleA(KQSIM_DLL_NAME);
    SimControlProc control =
        sim ? reinterpret_cast<SimControlProc>(reinterpret_cast<void*>(GetProcAddress(sim, KQSIM_CONTROL_NAME))) : nullptr;
    if (!control) return "error: not loaded";
    char reply[8192] = {};
    control(command.c_str(), reply, sizeof reply);
    // Keeps the reply terminated even if all 8192 bytes were filled; the text is then cut to 8191.
    reply[sizeof reply - 1] = '\0';
    return reply;
}

} // namespace kqtest
