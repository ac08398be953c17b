// "kqclient printers": each printer of the spooler with its port and what
// the device answered for it, as lpstat -p or Get-Printer list them, for
// people or as one JSON array. No system calls.
#pragma once
#include "AnswerFormat.h"

#include <string>
#include <vector>

namespace kqclient {

// As the spooler lists it; ANSI code page.
struct SpoolerPrinter {
    std::string name, port, driver;
};

struct PrinterReport {
    SpoolerPrinter printer;
    Outcome resolve, deviceId, status;  // deviceId and status only once it resolved
    bool Resolved() const;
};

// MFG and MDL (or MANUFACTURER and MODEL) of an IEEE 1284 device id.
struct MakeModel {
    std::string make, model;
};
MakeModel ParseDeviceId(const std::string& deviceId);

std::string FormatPrintersText(const std::vector<PrinterReport>& reports, const std::string& device, ToUtf8 toUtf8);
std::string FormatPrintersJson(const std::vector<PrinterReport>& reports, ToUtf8 toUtf8);
// 0 when every printer was asked, else the first run's exit code that says
// why not (device not running, no answer in time, interrupted).
int PrintersExitCode(const std::vector<PrinterReport>& reports);

}  // namespace kqclient
