// Printer name to port address cache; names compare without letter case.
#pragma once
#include "DataList.h"

#include <cstddef>

struct AddressEntry {
    char address[255];
    char printerName[255];
};
static_assert(sizeof(AddressEntry) == 510, "entry layout");

class CpAddressOfPrinterName {
public:
    CpAddressOfPrinterName();
    ~CpAddressOfPrinterName();
    CpAddressOfPrinterName(const CpAddressOfPrinterName&) = delete;
    CpAddressOfPrinterName& operator=(const CpAddressOfPrinterName&) = delete;

    // 1 stored (new or replaced), 0 lock not had or text too long.
    int Store(const char* address, const char* printerName);
    // 1 and the address with its terminator when known and it fits bufferSize.
    int Lookup(const char* printerName, char* buffer, size_t bufferSize);

    unsigned Count();

private:
    CDataList<AddressEntry>* m_DataList = nullptr;
};
