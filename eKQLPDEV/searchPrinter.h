// Is a local printer of this name installed? Asks the spooler on every call.
#pragma once

int SearchPrinter(const char* printerName);
