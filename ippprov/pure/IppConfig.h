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
    uint32_t requestTimeoutMs = 30000;  // a send's Print-Job
    // A status or device id request, from its acceptance to its answer
    // (waiting for its printer's turn included): shorter than a module's
    // usual 5 s wait, so the module learns of a slow printer. At most
    // requestTimeoutMs.
    uint32_t statusTimeoutMs = 4000;
    uint32_t keepAliveMs = 5000;        // a connection waits this long for the next request; 0: not kept
    uint32_t jobFollowMs = 3000;        // a job is followed this long after its Print-Job; 0: not followed
    std::vector<PrinterEntry> printers;

    const PrinterEntry* Find(const std::string& name) const;  // without letter case
};

// Parses a whole file; false with "line N: why" on the first line that is
// not understood (nothing is taken from the file then).
bool ParseConfig(const std::string& text, Settings* out, std::string* error);

// type/subtype with optional ;parameters, in printable ASCII without blanks.
bool ValidFormat(const std::string& format);

}  // namespace kqipp
