/*
 * Renders raw bytes as plain hex or as a 16-per-row dump, and decides whether bytes can be shown
 * as text.
 */
#include "ByteText.h"

#include <cstdio>

namespace kqclient {

namespace {
const char kDigits[] = "0123456789abcdef";
constexpr size_t kRow = 16;
}  // namespace

std::string HexString(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Without the cast, a byte of 0x80 or more could be negative and index outside kDigits.
        unsigned char u = static_cast<unsigned char>(c);
        out += kDigits[u >> 4];
        out += kDigits[u & 15];
    }
    return out;
}

std::vector<std::string> HexDump(const std::string& bytes) {
    std::vector<std::string> rows;
    for (size_t row = 0; row < bytes.size(); row += kRow) {
        char offset[16];
        std::snprintf(offset, sizeof offset, "%04x  ", static_cast<unsigned>(row));
        std::string hex = offset, shown;
        for (size_t i = row; i < row + kRow; ++i) {
            if (i < bytes.size()) {
                unsigned char u = static_cast<unsigned char>(bytes[i]);
                hex += kDigits[u >> 4];
                hex += kDigits[u & 15];
                hex += ' ';
                shown += u >= 0x20 && u < 0x7F ? static_cast<char>(u) : '.';
            } else {
                // Pads a short last row so its text column lines up: 18 bytes give a second row
                // with 2 bytes and 14 blanks.
                hex += "   ";
            }
        }
        rows.push_back(hex + " |" + shown + "|");
    }
    return rows;
}

// Trailing NULs are dropped, so "ab\0\0" gives "ab"; a NUL or control character before that, or
// nothing left, returns false with text untouched. Bytes from 0x80 up pass, so the text need not
// be UTF-8.
bool AsText(const std::string& bytes, std::string* text) {
    size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == '\0') --end;
    if (end == 0) return false;
    for (size_t i = 0; i < end; ++i) {
        unsigned char u = static_cast<unsigned char>(bytes[i]);
        if (u < 0x20 || u == 0x7F) return false;
    }
    text->assign(bytes, 0, end);
    return true;
}

}  // namespace kqclient
