/*
 * Opens or creates a registry key and reads DWORD values from it. Both paths set m_open, which
 * decides whether a read reaches the registry or just gives the default.
 */
#include "RegistryKey.h"

#include "RegistryOpen.h"

CRegistryKey::CRegistryKey(HKEY root, const char* subKey, bool create, REGSAM access) {
    if (access == 0) access = create ? KEY_ALL_ACCESS : KEY_READ;
    if (create) {
        // The result only tells a new key from an existing one; success is left in m_open.
        CreateKey(root, subKey, nullptr, access);
    } else {
        m_access = access;
        m_key = kq::OpenRegistryKey(root, subKey, access);
        m_open = m_key.Valid();
    }
}

CRegistryKey::~CRegistryKey() = default;

bool CRegistryKey::CreateKey(HKEY root, const char* subKey, const char* keyClass, REGSAM access) {
    DWORD disposition = 0;
    m_access = access;
    HKEY key = nullptr;
    LONG r = RegCreateKeyExA(root, subKey, 0, const_cast<char*>(keyClass), REG_OPTION_NON_VOLATILE, access,
                             nullptr, &key, &disposition);
    m_open = r == ERROR_SUCCESS;
    // A failed call promises nothing about what it wrote.
    m_key.Reset(m_open ? key : nullptr);
    return m_open && disposition == REG_CREATED_NEW_KEY;
}

DWORD CRegistryKey::QueryDword(const char* valueName, DWORD defaultValue) {
    if (!m_open) return defaultValue;
    DWORD value = defaultValue;
    DWORD size = sizeof(value);
    // A one-byte value 5 over the default 0x100 gives 0x105; a value longer than 4 bytes fails
    // with ERROR_MORE_DATA and gives the default.
    if (RegQueryValueExA(m_key.Get(), valueName, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
        return defaultValue;
    return value;
}
