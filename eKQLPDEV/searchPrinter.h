// Is a local printer of this name installed? Asks the spooler on every call.
#pragma once
#include "KqResult.h"

#include <windows.h>

KqResult SearchPrinter(const char* printerName);

// The spooler's enumeration as EnumPrintersA has it; the search takes it as
// a parameter so the list changing between two calls can be tested.
typedef BOOL(WINAPI* EnumPrintersFn)(DWORD flags, LPSTR name, DWORD level, LPBYTE buffer, DWORD size,
                                     LPDWORD needed, LPDWORD returned);
KqResult SearchPrinterWith(const char* printerName, EnumPrintersFn enumerate);
