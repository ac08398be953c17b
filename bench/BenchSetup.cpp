/*
 * Edits HKEY_LOCAL_MACHINE so that the spooler finds two printers and the LPT provider value names
 * the simulation DLL beside this program. The constructor installs the printers, saves two values
 * of the provider key, and only then deletes one and overwrites the other. The destructor writes
 * the saved values back and deletes the printer keys recorded in m_addedPrinters. Failures do not
 * throw; they leave Ok() false.
 */
#include "BenchSetup.h"

#include "ChildProcess.h"
#include "KQProvider.h"
#include "KQSimControl.h"
#include "Mailbox.h"
#include "RegistryOpen.h"
#include "eKQModule.h"

#include <winspool.h>

#include <atomic>
#include <cstdio>

namespace kqbench {

// A const at namespace scope is local to its file by default; the extern declarations in the
// header give these two external linkage.
const char kPrinterA[] = "LPT Printer A";
const char kPrinterB[] = "LPT Printer B";

namespace {

const char kPrintersKey[] = "System\\CurrentControlSet\\Control\\Print\\Printers";

// REG_SZ data counts its terminating null, hence size() + 1: "LPT1:" is stored as 6 bytes.
bool SetString(HKEY key, const char* name, const std::string& value) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

// Wine's spooler lists every key under the printers key that has these values.
bool InstallPrinter(const std::string& name, const std::string& port, bool* added) {
    std::string path = std::string(kPrintersKey) + "\\" + name;
    // The call below opens an existing key as well as making a new one; the disposition tells
    // which it was.
    DWORD disposition = 0;
    kq::UniqueRegistryKey key =
        kq::CreateRegistryKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, nullptr, &disposition);
    if (!key) return false;
    *added = disposition == REG_CREATED_NEW_KEY;
    DWORD attributes = PRINTER_ATTRIBUTE_LOCAL;
    return SetString(key.Get(), "Name", name) && SetString(key.Get(), "Port", port) &&
           SetString(key.Get(), "Printer Driver", "ZSim Line Driver") &&
           RegSetValueExA(key.Get(), "Attributes", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&attributes),
                          sizeof attributes) == ERROR_SUCCESS;
}

// A template because SavedValue is private to ScopedDeviceSetup: a free function cannot name the
// type but can deduce it.
template <class Saved>
void Save(HKEY key, const char* name, Saved& saved) {
    DWORD size = 0;
    // The first query gets type and size, the second the bytes. An absent value leaves had false,
    // which makes Restore delete it.
    saved.had = RegQueryValueExA(key, name, nullptr, &saved.type, nullptr, &size) == ERROR_SUCCESS;
    if (!saved.had) return;
    saved.bytes.resize(size);
    saved.had = RegQueryValueExA(key, name, nullptr, &saved.type, size ? saved.bytes.data() : nullptr, &size) ==
                ERROR_SUCCESS;
}

template <class Saved>
void Restore(HKEY key, const char* name, const Saved& saved) {
    if (saved.had)
        RegSetValueExA(key, name, 0, saved.type, saved.bytes.empty() ? nullptr : saved.bytes.data(),
                       static_cast<DWORD>(saved.bytes.size()));
    else
        RegDeleteValueA(key, name);
}

}  // namespace

ScopedDeviceSetup::ScopedDeviceSetup() {
    bool added = false;
    bool ok = InstallPrinter(kPrinterA, "LPT1:", &added);
    if (added) m_addedPrinters.push_back(kPrinterA);
    // The call stands left of && so that the second printer is tried even when the first failed.
    ok = InstallPrinter(kPrinterB, "LPT2:", &added) && ok;
    if (added) m_addedPrinters.push_back(kPrinterB);

    kq::UniqueRegistryKey key = kq::CreateRegistryKey(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY, KEY_ALL_ACCESS);
    // m_ok is still false here, and the destructor still removes the printers recorded so far.
    if (!key) return;
    // Both values must be saved before the lines below change them.
    Save(key.Get(), KQP_LPT_REG_VALUE, m_path);
    Save(key.Get(), KQSIM_REG_CONFIG, m_config);
    // The simulation's built-in printers, not some test's configuration file.
    RegDeleteValueA(key.Get(), KQSIM_REG_CONFIG);
    ok = SetString(key.Get(), KQP_LPT_REG_VALUE, ExeDir() + KQSIM_DLL_NAME) && ok;
    m_ok = ok;
}

ScopedDeviceSetup::~ScopedDeviceSetup() {
    if (kq::UniqueRegistryKey key = kq::OpenRegistryKey(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY, KEY_ALL_ACCESS)) {
        Restore(key.Get(), KQP_LPT_REG_VALUE, m_path);
        Restore(key.Get(), KQSIM_REG_CONFIG, m_config);
    }
    // Runs even if the provider key could not be opened.
    for (const std::string& name : m_addedPrinters)
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, (std::string(kPrintersKey) + "\\" + name).c_str());
}

bool DeviceRunning() {
    CMailbox probe;
    return probe.Open((std::string(ekq::kReceiverPrefix) + ekq::kDeviceName).c_str(), 1) == MAILBOX_OK;
}

std::string TempPath(const std::string& tag) {
    static std::atomic<unsigned> counter{0};
    char dir[MAX_PATH];
    DWORD n = GetTempPathA(sizeof dir, dir);
    if (n == 0 || n >= sizeof dir) dir[0] = '\0';
    char name[64];
    // The process id separates processes and the atomic counter separates calls, even from several
    // threads: tag "a" in process 1234 first gives kqbench_a_1234_1.log.
    std::snprintf(name, sizeof name, "kqbench_%s_%lu_%u.log", tag.c_str(), GetCurrentProcessId(), ++counter);
    std::string path = std::string(dir) + name;
    // An earlier process with the same id may have left a file of this name.
    DeleteFileA(path.c_str());
    return path;
}

}  // namespace kqbench
