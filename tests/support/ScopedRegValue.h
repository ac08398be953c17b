// One registry value under HKLM, changed for a test and put back afterwards
// (the value, or its absence, or the key's absence). Tests that use it take
// LOCK registry.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace kqtest {

class ScopedRegValue {
public:
    ScopedRegValue(const std::string& key, const std::string& value);
    ~ScopedRegValue();
    ScopedRegValue(const ScopedRegValue&) = delete;
    ScopedRegValue& operator=(const ScopedRegValue&) = delete;

    bool SetDword(DWORD v);
    bool SetText(const std::string& text, DWORD type = REG_SZ);  // REG_SZ or REG_EXPAND_SZ
    bool SetRaw(DWORD type, const void* data, DWORD size);
    bool Remove();

private:
    std::string m_key;
    std::string m_value;
    bool m_createdKey = false;
    bool m_hadValue = false;
    DWORD m_type = 0;
    std::vector<BYTE> m_old;
};

} // namespace kqtest
