#include "searchPrinter.h"

#include "AsciiCase.h"
#include "Backoff.h"
#include "Buffer.h"
#include "DeviceTexts.h"
#include "Trace.h"

#include <windows.h>
#include <winspool.h>

namespace {
const uint32_t kRetryPauseMs = 50;
}

KqResult SearchPrinter(const char* printerName) { return SearchPrinterWith(printerName, EnumPrintersA); }

KqResult SearchPrinterWith(const char* printerName, EnumPrintersFn enumerate) {
    DWORD needed = 0;
    DWORD count = 0;
    bool sized = false;
    // The spooler is asked twice at most, with the same short pause between.
    CBackoff pause(kRetryPauseMs, kRetryPauseMs);
    for (int attempt = 0; attempt < 2 && !sized; ++attempt) {
        enumerate(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
        sized = GetLastError() == ERROR_INSUFFICIENT_BUFFER;
        if (!sized) Sleep(pause.Next());
    }
    if (!sized || needed == 0) return KQ_FAILED;

    DWORD size = needed;
    kq::Buffer buffer;
    bool have = buffer.Allocate(size);
    bool listed = false;
    for (int attempt = 0; attempt < 2 && !listed && have; ++attempt) {
        DWORD got = 0;
        count = 0;
        listed = enumerate(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.Data(), size, &got, &count) != FALSE;
        if (listed) break;
        // The list grew since it was sized: a retry with the old size could
        // only fail again, so it gets the size the spooler asks for now.
        bool grown = GetLastError() == ERROR_INSUFFICIENT_BUFFER && got > size;
        Sleep(pause.Next());
        if (grown && attempt == 0) {
            size = got;
            have = buffer.Allocate(size);
        }
    }
    if (!listed && have) return KQ_FAILED;
    if (!have) {
        KQTRACE(KQ_CAT_LIB, kqdev::text::kPrinterInfoNoData);
        count = 0;
    }
    // The spooler's records lie in the buffer it filled; never index past it.
    const DWORD fits = size / sizeof(PRINTER_INFO_2A);
    if (count > fits) count = fits;
    const PRINTER_INFO_2A* printers = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.Data());
    for (DWORD i = 0; i < count; ++i)
        KQTRACE(KQ_CAT_LIB, kqdev::text::kRegisteredPrinter, printers[i].pPrinterName ? printers[i].pPrinterName : "");
    KqResult found = KQ_FAILED;
    for (DWORD i = 0; i < count && !found; ++i)
        if (kq::EqualNoCase(printers[i].pPrinterName, printerName)) found = KQ_DONE;
    return found;
}
