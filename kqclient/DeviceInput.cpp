/*
 * Gets the two inputs that do not come from the command line: a size limit from the registry and
 * the bytes to send. ReadPayload checks a file's size before reading and the number of bytes after
 * it, because standard input has no size to ask for and a file can grow meanwhile.
 */
#include "DeviceInput.h"

#include "RegistryKey.h"
#include "SystemText.h"
#include "UniqueHandle.h"

#include <windows.h>

namespace kqclient {

namespace {
const char kSettingsKey[] = "SOFTWARE\\ZARNO\\eKQAPI";
const DWORD kDefaultReceiverSize = 8192;

// Reads until end of input or until more than maxBytes have come.
bool ReadAll(HANDLE h, size_t maxBytes, std::string* out, DWORD* error) {
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
            DWORD e = GetLastError();
            // A pipe whose writer has gone is the end of the input.
            if (e == ERROR_BROKEN_PIPE) return true;
            *error = e;
            return false;
        }
        // A successful read of zero bytes is the end of a file.
        if (got == 0) return true;
        out->append(buffer, got);
        // Going past the limit is enough for the caller to tell TooLarge, so the rest stays
        // unread.
        if (out->size() > maxBytes) return true;
    }
}
}  // namespace

uint32_t DeviceReceiverSize() {
    CRegistryKey key(HKEY_LOCAL_MACHINE, kSettingsKey, false, 0);
    // A key that did not open counts as 0 and ends in the default below, as does 0xFFFFFFFF, which
    // is -1 when signed.
    DWORD value = key.IsOpen() ? key.QueryDword("ReceiverSize", 0) : 0;
    // The device reads the value as a signed size.
    return static_cast<int32_t>(value) >= 1 ? value : kDefaultReceiverSize;
}

// The result starts as Failed, so the error returns only fill in the text.
PayloadRead ReadPayload(const std::string& path, size_t maxBytes) {
    PayloadRead r;
    const bool standardInput = path == "-";
    // Standard input is the process's, only borrowed here.
    kq::UniqueFileHandle file(standardInput ? INVALID_HANDLE_VALUE
                                            : CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    HANDLE h = standardInput ? GetStdHandle(STD_INPUT_HANDLE) : file.Get();
    if (!h || h == INVALID_HANDLE_VALUE) {
        r.error = standardInput ? "no standard input" : "cannot open " + path + ": " + Win32ErrorText(GetLastError());
        return r;
    }
    LARGE_INTEGER size = {};
    // Exactly maxBytes still fits. When the size cannot be had, the check after reading decides.
    if (!standardInput && GetFileSizeEx(h, &size) && static_cast<uint64_t>(size.QuadPart) > maxBytes) {
        r.result = PayloadRead::TooLarge;
        r.size = static_cast<uint64_t>(size.QuadPart);
        return r;
    }
    DWORD error = 0;
    bool ok = ReadAll(h, maxBytes, &r.bytes, &error);
    // The read error is already saved in error, so closing the file cannot overwrite it.
    file.Reset();
    if (!ok) {
        r.error = "cannot read " + (standardInput ? std::string("standard input") : path) + ": " + Win32ErrorText(error);
        return r;
    }
    if (r.bytes.size() > maxBytes) {
        r.result = PayloadRead::TooLarge;
        // Reached for a file only when the first check did not catch it; the size is then what was
        // read so far.
        r.size = standardInput ? 0 : r.bytes.size();
        r.bytes.clear();
        return r;
    }
    r.result = PayloadRead::Ok;
    return r;
}

}  // namespace kqclient
