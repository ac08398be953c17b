// Where printer URLs come from: the spooler's port names and the mapping
// file named by the environment or the registry.
#pragma once
#include "IppConfig.h"

#include <string>

namespace kqipp {

// The first port name of the local printer with this name (letter case
// ignored), or "" when the spooler lists none.
std::string SpoolerPort(const std::string& printerName);

// The mapping file's settings; defaults when none is named. A named file that
// cannot be read or parsed gives the defaults too, and *problem says why.
Settings LoadSettings(std::string* problem);

}  // namespace kqipp
