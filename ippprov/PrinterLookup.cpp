/*
 * Finds what is known about a printer before any connection is made: its port name from the
 * spooler's list, and the settings from a mapping file. The file's path comes from the environment
 * first and the registry second, and the file is read whole and then parsed. The two lookups share
 * no state, so callers may use them in either order and from any thread.
 */
#include "PrinterLookup.h"

#include "KQPIPP.h"
#include "AsciiCase.h"
#include "KQProvider.h"
#include "RegistryOpen.h"
#include "UniqueHandle.h"

#include <windows.h>
#include <winspool.h>

#include <cstring>
#include <vector>

namespace kqipp {

namespace {

std::string ConfigPath() {
    char path[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableA(kqpipp::kConfigEnv, path, sizeof path);
    // A return of at least the buffer's size means the value did not fit; it is then ignored like
    // an unset one, and the registry is asked.
    if (n > 0 && n < sizeof path) return path;
    kq::UniqueRegistryKey key = kq::OpenRegistryKey(HKEY_LOCAL_MACHINE, KQP_LPT_REG_KEY, KEY_READ);
    if (!key) return std::string();
    DWORD type = 0;
    // One byte is held back because a registry string may be stored without its terminator, which
    // is then added below.
    DWORD size = sizeof path - 1;
    LONG rc = RegQueryValueExA(key.Get(), kqpipp::kConfigValue, nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return std::string();
    path[size < sizeof path ? size : sizeof path - 1] = '\0';
    return path;
}

bool ReadSmallFile(const std::string& path, std::string* text) {
    kq::UniqueFileHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    LARGE_INTEGER size = {};
    // The size is checked before the text is allocated, so a huge file costs no memory.
    bool ok = GetFileSizeEx(file.Get(), &size) && size.QuadPart >= 0 &&
              static_cast<unsigned long long>(size.QuadPart) <= kMaxConfigBytes;
    if (ok) {
        text->resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        // An empty file counts as read, without a ReadFile call. A file that shrinks after its
        // size was taken gives fewer bytes and fails.
        ok = text->empty() ||
             (ReadFile(file.Get(), &(*text)[0], static_cast<DWORD>(text->size()), &got, nullptr) && got == text->size());
    }
    return ok;
}

}  // namespace

std::string SpoolerPort(const std::string& printerName) {
    DWORD needed = 0, count = 0;
    // This call only asks for the size, so failing with ERROR_INSUFFICIENT_BUFFER is the good
    // case. With no local printers it succeeds, and the result is an empty name.
    EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &count);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return std::string();
    // The list may grow between the two calls; one retry with the new size.
    std::vector<BYTE> buffer;
    bool listed = false;
    for (int attempt = 0; attempt < 2 && !listed; ++attempt) {
        buffer.assign(needed, 0);
        count = 0;
        listed = EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, buffer.data(), needed, &needed, &count) != FALSE;
        if (!listed && GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::string();
    }
    if (!listed) return std::string();
    const DWORD fits = static_cast<DWORD>(buffer.size() / sizeof(PRINTER_INFO_2A));
    if (count > fits) count = fits;
    const PRINTER_INFO_2A* printers = reinterpret_cast<const PRINTER_INFO_2A*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        if (!kq::EqualNoCase(printers[i].pPrinterName, printerName) || !printers[i].pPortName) continue;
        // One character more than the limit is kept, so an overlong name stays overlong instead of
        // being cut to a different URL that fits.
        std::string port(printers[i].pPortName, strnlen(printers[i].pPortName, kqpipp::kMaxUri + 1));
        // A printer on several ports lists them separated by commas.
        size_t comma = port.find(',');
        if (comma != std::string::npos) port.erase(comma);
        return port;
    }
    return std::string();
}

Settings LoadSettings(std::string* problem) {
    problem->clear();
    Settings settings;
    std::string path = ConfigPath();
    if (path.empty()) return settings;
    std::string text, error;
    if (!ReadSmallFile(path, &text)) {
        *problem = "cannot read " + path;
        return Settings();
    }
    if (!ParseConfig(text, &settings, &error)) {
        *problem = path + ": " + error;
        // Fresh defaults are returned, not the settings object, which the parser may have filled
        // in part before it failed.
        return Settings();
    }
    return settings;
}

}  // namespace kqipp
