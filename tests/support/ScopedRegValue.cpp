/*
 * Keeps a snapshot of one HKLM value from construction and puts it back on destruction. The
 * constructor creates a missing key and remembers having done so, which lets the destructor delete
 * it again. SetDword and SetText go through SetRaw, and each call opens and closes the key itself,
 * so no handle stays open between calls.
 */
#include "ScopedRegValue.h"

namespace kqtest {

ScopedRegValue::ScopedRegValue(const std::string& key, const std::string& value) : m_key(key), m_value(value) {
    HKEY k;
    DWORD disposition = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition) !=
        ERROR_SUCCESS)
        return;
    m_createdKey = disposition == REG_CREATED_NEW_KEY;
    DWORD size = 0;
    // The first query has no buffer and yields only type and size; the second fills m_old, which
    // is then cut to the size really read.
    if (RegQueryValueExA(k, value.c_str(), nullptr, &m_type, nullptr, &size) == ERROR_SUCCESS) {
        m_old.resize(size);
        m_hadValue = RegQueryValueExA(k, value.c_str(), nullptr, &m_type, m_old.data(), &size) == ERROR_SUCCESS;
        m_old.resize(size);
    }
    RegCloseKey(k);
}

ScopedRegValue::~ScopedRegValue() {
    if (m_hadValue)
        SetRaw(m_type, m_old.data(), static_cast<DWORD>(m_old.size()));
    else
        Remove();
    if (m_createdKey) RegDeleteKeyA(HKEY_LOCAL_MACHINE, m_key.c_str());
}

bool ScopedRegValue::SetRaw(DWORD type, const void* data, DWORD size) {
    HKEY k;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = RegSetValueExA(k, m_value.c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

bool ScopedRegValue::SetDword(DWORD v) { return SetRaw(REG_DWORD, &v, sizeof v); }

bool ScopedRegValue::SetText(const std::string& text, DWORD type) {
    // The terminator is stored too: "abc" becomes 4 bytes.
    return SetRaw(type, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

bool ScopedRegValue::Remove() {
    HKEY k;
    // Absence counts as success, for the key here and for the value below, so the destructor can
    // call this whether or not the test wrote anything.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, m_key.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return true;
    LONG rc = RegDeleteValueA(k, m_value.c_str());
    RegCloseKey(k);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

} // namespace kqtest
