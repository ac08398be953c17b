// ippeveprinter printers and CUPS schedulers for one test, started and
// stopped through ippfixture.sh (a Unix program, run from here under Wine). Each farm has a
// folder of its own; stopping it ends every process started for it, by
// process id, and removes the folder. The CTest wrapper (ippfixture.sh run)
// does the same for anything a crashed test leaves behind.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kqtest {

class PrinterFarm {
public:
    PrinterFarm();
    ~PrinterFarm();
    PrinterFarm(const PrinterFarm&) = delete;
    PrinterFarm& operator=(const PrinterFarm&) = delete;

    bool Ok() const { return m_ok; }
    // A file of the farm's folder as Unix and as Windows programs name it.
    std::string UnixPath(const std::string& file) const { return m_unixDir + "/" + file; }
    std::string WindowsPath(const std::string& file) const;
    bool WriteFile(const std::string& file, const std::string& text) const;
    // A file of the farm's folder ("" when there is none).
    std::string ReadFile(const std::string& file) const;

    // Starts printer name (ippfixture.sh start options; {"--cups"} for a
    // scheduler) and returns its port, or 0 with the reason in *why.
    uint16_t Start(const std::string& name, const std::vector<std::string>& options, std::string* why);
    bool Stop(const std::string& name);
    bool Pause(const std::string& name);
    bool Resume(const std::string& name);
    std::string Log(const std::string& name) const;
    // The SHA-256 fingerprint of a printer started with --tls ("AB:CD:..."),
    // or "" when it has none.
    std::string Fingerprint(const std::string& name) const;

private:
    bool Run(const std::vector<std::string>& args);
    bool WaitFor(const std::string& file, DWORD timeoutMs) const;
    bool Purge();

    bool m_ok = false;
    std::string m_unixDir;
};

// One HTTP GET on loopback (the printer's web forms); the status code, or 0.
int HttpGet(uint16_t port, const std::string& pathAndQuery);

}  // namespace kqtest
