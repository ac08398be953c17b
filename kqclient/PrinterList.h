// The machine's printers as the spooler lists them: local ones and
// connections, level 2 (name, port, driver), ANSI code page.
#pragma once
#include "PrinterReport.h"

#include <string>
#include <vector>

namespace kqclient {

// False with the system's reason when the spooler cannot be asked.
bool ListPrinters(std::vector<SpoolerPrinter>* out, std::string* error);

}  // namespace kqclient
