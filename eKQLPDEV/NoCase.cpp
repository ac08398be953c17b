#include "NoCase.h"

namespace {
// Only ASCII letters fold; other bytes, whatever the code page, compare as is.
unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c; }
} // namespace

bool EqualNoCase(const char* a, const char* b) {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        unsigned char x = Fold(static_cast<unsigned char>(*a));
        if (x != Fold(static_cast<unsigned char>(*b))) return false;
        if (x == 0) return true;
    }
}
