/*
 * Turns the text of a mask setting into a number, and words the note for a text that is refused.
 */
#include "TraceSettings.h"

#include <cstdio>

namespace kq::tracefmt {

namespace {
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
} // namespace

// *mask is written only on success, so a default the caller put there survives a refusal.
bool ParseMask(const char* text, unsigned* mask) {
    if (!text) return false;
    const char* p = text;
    while (Blank(*p)) ++p;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    unsigned v = 0;
    int digits = 0;
    for (; *p && !Blank(*p); ++p, ++digits) {
        char c = *p;
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        // More than 32 bits is a mistake, not "all".
        if (digits == 8) return false;
        // Each digit moves the earlier ones up four bits: "1F" gives 1, then 1 << 4 | 15 = 31.
        v = v << 4 | d;
    }
    while (Blank(*p)) ++p;
    // Refuses blank text, a bare "0x", and "12 34", where the first blank ends the number and a 3
    // is left.
    if (digits == 0 || *p) return false;
    *mask = v;
    return true;
}

void BadMaskNote(char* out, size_t cap, const char* source, const char* text) {
    std::snprintf(out, cap,
                  "%s '%.40s' is not a hexadecimal category mask of 1 to 8 digits; the default %x (all categories) "
                  "is used",
                  source, text ? text : "", kDefaultMask);
}

} // namespace kq::tracefmt
