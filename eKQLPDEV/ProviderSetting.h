// Reads the provider's "Path" setting from the registry with the least
// rights it needs and turns it into the full path of the library to load.
// The registry calls come through a table, so what Wine does not enforce
// (a service account that may read the key but not create it or write to
// it) is tested through a stand-in.
#pragma once
#include "KqResult.h"

#include <windows.h>

struct RegistryCalls {
    LONG (*open)(HKEY root, const char* subKey, REGSAM access, HKEY* key);
    LONG (*create)(HKEY root, const char* subKey, REGSAM access, HKEY* key);
    LONG (*query)(HKEY key, const char* value, DWORD* type, BYTE* data, DWORD* size);
    void (*close)(HKEY key);
};

const RegistryCalls& SystemRegistry();

// Opens the provider key for reading only; a missing key is created where
// the account may, and one it may not create counts as no provider. Reads
// "Path" (REG_SZ, or REG_EXPAND_SZ expanded), resolves a relative path
// against libraryFolder and writes the full path into out. KQ_FAILED, traced,
// when there is no usable path or it does not fit into size bytes.
KqResult ReadProviderSetting(const RegistryCalls& registry, const char* libraryFolder, char* out, DWORD size);

// Loads the library at a full path; its own dependencies come from its
// folder or System32, never from the current folder or PATH.
HMODULE LoadProviderLibrary(const char* fullPath);

// Folder of the module that holds this code (eKQLPDEV.dll, or a program
// that links the device's sources), with its closing backslash; "" when it
// cannot be had whole (KQ_FAILED).
KqResult ThisModuleFolder(char* out, DWORD size);
