// What a run needs in the registry: the two simulated printers in the
// spooler's list and the simulated provider as the LPT provider. Everything
// is put back as it was when the object goes away.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace kqbench {

extern const char kPrinterA[];
extern const char kPrinterB[];

class ScopedDeviceSetup {
public:
    ScopedDeviceSetup();
    ~ScopedDeviceSetup();
    ScopedDeviceSetup(const ScopedDeviceSetup&) = delete;
    ScopedDeviceSetup& operator=(const ScopedDeviceSetup&) = delete;

    bool Ok() const { return m_ok; }

private:
    struct SavedValue {
        bool had = false;
        DWORD type = 0;
        std::vector<BYTE> bytes;
    };
    bool m_ok = false;
    std::vector<std::string> m_addedPrinters;
    SavedValue m_path;
    SavedValue m_config;
};

// True when some process runs a communicator named "LocalDevice".
bool DeviceRunning();

// A new file name in the temp folder, unique to this process and call.
std::string TempPath(const std::string& tag);

}  // namespace kqbench
