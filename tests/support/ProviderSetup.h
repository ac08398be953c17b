// Test setup for the port provider binding: printers in Wine's spooler, the
// provider path in the registry, and the simulated provider's control export.
// Tests that use the printer helpers take LOCK printers; those that write the
// provider values take LOCK registry.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace kqtest {

// Wine's spooler lists every key under this one (PRINTER_ENUM_LOCAL), given
// the values Name, Port, Printer Driver and Attributes; no driver or port
// needs to be installed for the listing.
extern const char* const kPrintersKey;

// Adds or replaces a local printer entry.
bool InstallPrinter(const std::string& name, const std::string& port = "LPT1:",
                    const std::string& driver = "ZSim Line Driver");
bool RemovePrinter(const std::string& name);
// Removes every local printer entry (the prefix has none of its own).
void RemoveAllPrinters();
// Names as EnumPrintersA(PRINTER_ENUM_LOCAL, level 2) lists them.
std::vector<std::string> LocalPrinters();

// Installs printers for one test and removes them again, with any others
// left behind, so each test starts from an empty spooler.
class ScopedPrinters {
public:
    explicit ScopedPrinters(const std::vector<std::string>& names = {});
    ~ScopedPrinters();
    ScopedPrinters(const ScopedPrinters&) = delete;
    ScopedPrinters& operator=(const ScopedPrinters&) = delete;
};

// "<folder of the test program>\KQPLPTSim.dll".
std::string SimProviderPath();

// Sets the provider's "Path" value (REG_SZ), or raw bytes of any type, and puts
// the previous state (value, or no value, or no key) back on destruction.
class ScopedProviderPath {
public:
    ScopedProviderPath();  // remembers only; change it with the calls below
    explicit ScopedProviderPath(const std::string& path);
    ~ScopedProviderPath();
    ScopedProviderPath(const ScopedProviderPath&) = delete;
    ScopedProviderPath& operator=(const ScopedProviderPath&) = delete;

    bool Set(const std::string& path);
    bool SetRaw(DWORD type, const void* data, DWORD size);
    bool RemoveValue();
    // Removes the whole provider key (with "Config" if any).
    bool RemoveKey();

private:
    bool m_hadKey = false;
    bool m_hadValue = false;
    DWORD m_type = 0;
    std::vector<BYTE> m_old;
    bool m_hadConfig = false;
    std::vector<BYTE> m_oldConfig;
};

bool ProviderKeyExists();

// Sets or removes the simulated provider's "Config" value (restore it with
// ScopedProviderPath, which keeps it too).
bool SetSimConfigValue(const std::string& path);
bool RemoveSimConfigValue();

// Runs a KQSimControl command on the KQPLPTSim.dll loaded in this process;
// "error: not loaded" when it is not.
std::string SimControl(const std::string& command);

} // namespace kqtest
