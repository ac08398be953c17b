// A registry key opened (or created) at construction and closed at destruction.
#pragma once
#include "UniqueHandle.h"

#include <windows.h>

class CRegistryKey {
public:
    // access 0: KEY_ALL_ACCESS when creating, KEY_READ when only opening.
    CRegistryKey(HKEY root, const char* subKey, bool create, REGSAM access);
    virtual ~CRegistryKey();
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // True only when a new key was created; an existing key opens but gives false.
    bool CreateKey(HKEY root, const char* subKey, const char* keyClass, REGSAM access);
    // The value's (at most 4) bytes over the default, whatever its type.
    DWORD QueryDword(const char* valueName, DWORD defaultValue);

    bool IsOpen() const { return m_open != FALSE; }
    REGSAM Access() const { return m_access; }

private:
    kq::UniqueRegistryKey m_key;
    BOOL m_open = FALSE;
    REGSAM m_access = 0;
};
