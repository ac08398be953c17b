// ASCII case folding, the one of this code: A-Z equal to a-z and no other
// byte folded, so names compare the same whatever the thread's locale or
// code page.
#pragma once
#include <cstddef>
#include <string_view>

namespace kq {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// Terminated texts; false when either is null.
inline bool EqualNoCase(const char* a, const char* b) {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        const char x = AsciiLower(*a);
        if (x != AsciiLower(*b)) return false;
        if (x == '\0') return true;
    }
}

// A terminated text that may be null (false then) against any other.
inline bool EqualNoCase(const char* a, std::string_view b) { return a && EqualNoCase(std::string_view(a), b); }

inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace kq
