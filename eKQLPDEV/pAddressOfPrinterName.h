// Printer name to port address cache; names compare without letter case.
#pragma once
#include "DataList.h"
#include "KqResult.h"

#include <cstddef>
#include <memory>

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

    // KQ_DONE stored (new or replaced); KQ_FAILED lock not had or text too long.
    KqResult Store(const char* address, const char* printerName);
    // KQ_DONE and the address with its terminator when known and it fits bufferSize.
    KqResult Lookup(const char* printerName, char* buffer, size_t bufferSize);

    unsigned Count();

private:
    std::unique_ptr<CDataList<AddressEntry>> m_dataList;
};
