/*
 * Builds trace text and hex dumps in a buffer the caller owns, without allocating. FormatText and
 * FormatDump push their characters through an Out, which drops what does not fit, so neither
 * checks for room itself. The count they return is therefore what was stored, not what the full
 * text would have needed.
 */
#include "TraceFormat.h"

#include <cstdio>
#include <cstring>

namespace kq::tracefmt {
namespace {

struct Out {
    char* p;
    size_t cap;
    size_t n = 0;
    void put(char c) {
        // The last byte is kept for the terminator: a cap of 4 stores 3 characters, a cap of 0 or
        // 1 none.
        if (n + 1 < cap) p[n++] = c;
    }
    void puts(const char* s) {
        while (*s) put(*s++);
    }
};

void PutUnsigned(Out& o, unsigned long v, unsigned base) {
    // Digits come out lowest first, so they are collected here and sent on backwards. The do loop
    // gives 0 its one digit.
    char tmp[16];
    int i = 0;
    do {
        unsigned d = static_cast<unsigned>(v % base);
        tmp[i++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        v /= base;
    } while (v && i < 16);
    while (i) o.put(tmp[--i]);
}

} // namespace

size_t FormatText(char* out, size_t cap, const char* format, va_list args) {
    Out o{out, cap};
    if (!format) format = "(null format)";
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            o.put(*f);
            continue;
        }
        const char* spec = f;
        bool isLong = false;
        if (f[1] == 'l') {
            isLong = true;
            ++f;
        }
        switch (f[1]) {
        case 'd': {
            long v = isLong ? va_arg(args, long) : va_arg(args, int);
            // Negated as unsigned, because the magnitude of the lowest long does not fit in a
            // long.
            unsigned long mag = v < 0 ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
            if (v < 0) o.put('-');
            PutUnsigned(o, mag, 10);
            ++f;
            break;
        }
        case 'u':
            PutUnsigned(o, isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned), 10);
            ++f;
            break;
        case 'x':
            PutUnsigned(o, isLong ? va_arg(args, unsigned long) : va_arg(args, unsigned), 16);
            ++f;
            break;
        case 's': {
            const char* s = va_arg(args, const char*);
            o.puts(s ? s : "(null)");
            ++f;
            break;
        }
        case '%':
            o.put('%');
            ++f;
            break;
        // The character after the copied part is left to the loop, which copies it as plain text.
        // A lone % at the end is copied too, and f never passes the terminator.
        default:
            // Not ours: keep the text as it stands.
            for (const char* c = spec; c <= f; ++c) o.put(*c);
            break;
        }
    }
    if (cap) out[o.n] = '\0';
    return o.n;
}

size_t FormatTextV(char* out, size_t cap, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    size_t n = FormatText(out, cap, format, ap);
    va_end(ap);
    return n;
}

size_t FormatDump(char* out, size_t cap, const void* data, unsigned length) {
    Out o{out, cap};
    const unsigned char* b = static_cast<const unsigned char*>(data);
    static const char hex[] = "0123456789abcdef";
    for (unsigned row = 0; b && row < length; row += 16) {
        char off[8];
        // The mask keeps the offset at four digits, which fit off with ": " and the terminator;
        // past 64 KB the offsets start again at 0000.
        std::snprintf(off, sizeof off, "%04x: ", row & 0xFFFFu);
        o.puts(off);
        for (unsigned i = 0; i < 16; ++i) {
            if (row + i < length) {
                o.put(hex[b[row + i] >> 4]);
                o.put(hex[b[row + i] & 15]);
                o.put(' ');
            } else {
                // Fills up a short last row so that its text column lines up with the others.
                o.puts("   ");
            }
        }
        o.put('|');
        for (unsigned i = 0; i < 16 && row + i < length; ++i) {
            unsigned char c = b[row + i];
            o.put(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
        }
        o.puts("|\n");
    }
    if (cap) out[o.n] = '\0';
    return o.n;
}

const char* BaseName(const char* path) {
    if (!path) return "?";
    const char* b = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') b = p + 1;
    return b;
}

} // namespace kq::tracefmt
