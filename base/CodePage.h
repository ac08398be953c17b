// Text from one code page to another, through UTF-16. Empty when the text
// does not convert (with MB_ERR_INVALID_CHARS: when it is not valid in from).
#pragma once
#include <windows.h>

#include <string>

namespace kq {

inline std::string Recode(UINT from, DWORD flags, UINT to, const std::string& text) {
    if (text.empty()) return text;
    const int n = static_cast<int>(text.size());
    const int wide = MultiByteToWideChar(from, flags, text.data(), n, nullptr, 0);
    if (wide <= 0) return std::string();
    std::wstring w(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(from, flags, text.data(), n, &w[0], wide);
    const int bytes = WideCharToMultiByte(to, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(to, 0, w.data(), wide, &out[0], bytes, nullptr, nullptr);
    return out;
}

}  // namespace kq
