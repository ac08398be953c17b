/*
 * Asks the spooler for its printers with a buffer that starts empty and grows to the size the
 * spooler names, then copies the strings out.
 */
#include "PrinterList.h"

#include "SystemText.h"

#include <windows.h>
#include <winspool.h>

namespace kqclient {

bool ListPrinters(std::vector<SpoolerPrinter>* out, std::string* error) {
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    std::vector<BYTE> buffer;
    DWORD needed = 0, count = 0;
    // The list may grow between the two calls: ask again with the new size.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The first call passes no buffer and learns the size in needed. With no printers it can
        // succeed right away with a count of 0.
        if (EnumPrintersA(flags, nullptr, 2, buffer.empty() ? nullptr : buffer.data(),
                          static_cast<DWORD>(buffer.size()), &needed, &count)) {
            const PRINTER_INFO_2A* info = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.data());
            out->clear();
            for (DWORD i = 0; i < count && !buffer.empty(); ++i) {
                SpoolerPrinter p;
                // The pointers lead into buffer, which ends with this function, and may be null.
                p.name = info[i].pPrinterName ? info[i].pPrinterName : "";
                p.port = info[i].pPortName ? info[i].pPortName : "";
                p.driver = info[i].pDriverName ? info[i].pDriverName : "";
                out->push_back(p);
            }
            return true;
        }
        // Only a short buffer is worth another attempt.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) break;
        buffer.assign(needed, 0);
    }
    *error = "cannot list the printers: " + Win32ErrorText(GetLastError());
    return false;
}

}  // namespace kqclient
