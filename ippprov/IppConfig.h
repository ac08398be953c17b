// The provider's mapping file: time-outs, and printer name -> URL, document
// format and the pins of its TLS certificate. Its format is described for users in KQPIPP.h.
// No Windows headers.
#pragma once
#include "TlsTrust.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kqipp {

constexpr char kDefaultFormat[] = "application/octet-stream";
constexpr size_t kMaxFormat = 127;
constexpr size_t kMaxConfigBytes = 1024 * 1024;

struct PrinterEntry {
    std::string name;
    std::string uri;     // empty: the printer only sets a format
    std::string format;  // empty: the default
    PinList pins;        // certificates trusted for TLS whatever their chain says
};

struct Settings {
    uint32_t connectTimeoutMs = 2000;
    uint32_t ioTimeoutMs = 10000;
    uint32_t requestTimeoutMs = 30000;
    std::vector<PrinterEntry> printers;

    const PrinterEntry* Find(const std::string& name) const;  // without letter case
};

// Parses a whole file; false with "line N: why" on the first line that is
// not understood (nothing is taken from the file then).
bool ParseConfig(const std::string& text, Settings* out, std::string* error);

// type/subtype with optional ;parameters, in printable ASCII without blanks.
bool ValidFormat(const std::string& format);

}  // namespace kqipp
