#include "searchPrinter.h"

#include "AsciiCase.h"
#include "DeviceTexts.h"
#include "Trace.h"

#include <windows.h>
#include <winspool.h>

#include <memory>
#include <new>

KqResult SearchPrinter(const char* printerName) { return SearchPrinterWith(printerName, EnumPrintersA); }

KqResult SearchPrinterWith(const char* printerName, EnumPrintersFn enumerate) {
    DWORD needed = 0;
    DWORD count = 0;
    bool sized = false;
    for (int attempt = 0; attempt < 2 && !sized; ++attempt) {
        enumerate(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
        sized = GetLastError() == ERROR_INSUFFICIENT_BUFFER;
        if (!sized) Sleep(50);
    }
    if (!sized || needed == 0) return KQ_FAILED;

    DWORD size = needed;
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]);
    bool listed = false;
    for (int attempt = 0; attempt < 2 && !listed && buffer; ++attempt) {
        DWORD got = 0;
        count = 0;
        listed = enumerate(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.get(), size, &got, &count) != FALSE;
        if (listed) break;
        // The list grew since it was sized: a retry with the old size could
        // only fail again, so it gets the size the spooler asks for now.
        bool grown = GetLastError() == ERROR_INSUFFICIENT_BUFFER && got > size;
        Sleep(50);
        if (grown && attempt == 0) {
            size = got;
            buffer.reset(new (std::nothrow) BYTE[size]);
        }
    }
    if (!listed && buffer) return KQ_FAILED;
    if (!buffer) {
        KQTRACE(KQ_CAT_LIB, devtext::kPrinterInfoNoData);
        count = 0;
    }
    // The spooler's records lie in the buffer it filled; never index past it.
    const DWORD fits = size / sizeof(PRINTER_INFO_2A);
    if (count > fits) count = fits;
    const PRINTER_INFO_2A* printers = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.get());
    for (DWORD i = 0; i < count; ++i)
        KQTRACE(KQ_CAT_LIB, devtext::kRegisteredPrinter, printers[i].pPrinterName ? printers[i].pPrinterName : "");
    KqResult found = KQ_FAILED;
    for (DWORD i = 0; i < count && !found; ++i)
        if (kq::EqualNoCase(printers[i].pPrinterName, printerName)) found = KQ_DONE;
    return found;
}
