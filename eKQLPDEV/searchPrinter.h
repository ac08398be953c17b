// Is a local printer of this name installed? Asks the spooler on every call.
#pragma once
#include <windows.h>

int SearchPrinter(const char* printerName);

// The spooler's enumeration as EnumPrintersA has it; the search takes it as
// a parameter so the list changing between two calls can be tested.
typedef BOOL(WINAPI* EnumPrintersFn)(DWORD flags, LPSTR name, DWORD level, LPBYTE buffer, DWORD size,
                                     LPDWORD needed, LPDWORD returned);
int SearchPrinterWith(const char* printerName, EnumPrintersFn enumerate);
