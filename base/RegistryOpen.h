// Opening and creating registry keys into their owner: an invalid owner when
// the system refused, since a failed call promises nothing about what it
// wrote into its out parameter.
#pragma once
#include "UniqueHandle.h"

#include <windows.h>

namespace kq {

inline UniqueRegistryKey OpenRegistryKey(HKEY root, const char* path, REGSAM access, LONG* result = nullptr) {
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(root, path, 0, access, &key);
    if (result) *result = r;
    return UniqueRegistryKey(r == ERROR_SUCCESS ? key : nullptr);
}

// Opens the key, making it first when it is missing. disposition (optional)
// tells which of the two happened.
inline UniqueRegistryKey CreateRegistryKey(HKEY root, const char* path, REGSAM access, LONG* result = nullptr,
                                           DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    LONG r = RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, disposition);
    if (result) *result = r;
    return UniqueRegistryKey(r == ERROR_SUCCESS ? key : nullptr);
}

}  // namespace kq
