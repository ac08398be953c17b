/*
 * Renders reply bytes as hex or text and decides which of the two they can be. AsText and IsUtf8
 * answer separate questions: the first rules out control characters, the second settles the
 * encoding, and ReplyToUtf8 builds on the second alone.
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
        // char may be signed, and a negative value would index outside kDigits after the shift.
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
                // Pads a short last row by the width of one byte, so the right column stays
                // aligned.
                hex += "   ";
            }
        }
        rows.push_back(hex + " |" + shown + "|");
    }
    return rows;
}

bool AsText(const std::string& bytes, std::string* text) {
    size_t end = bytes.size();
    while (end > 0 && bytes[end - 1] == '\0') --end;
    // Empty or all-NUL input is no text; *text is written on success alone. A NUL in the middle
    // fails the test below.
    if (end == 0) return false;
    for (size_t i = 0; i < end; ++i) {
        unsigned char u = static_cast<unsigned char>(bytes[i]);
        if (u < 0x20 || u == 0x7F) return false;
    }
    text->assign(bytes, 0, end);
    return true;
}

bool IsUtf8(const std::string& bytes) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // 0xC0, 0xC1 and stray continuation bytes get 0, as do 0xF5 and up.
        size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // The length test comes first, so the reads of p[i + 1] below stay inside the string.
        if (len == 0 || i + len > n) return false;
        for (size_t k = 1; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        if (c == 0xE0 && p[i + 1] < 0xA0) return false;   // overlong
        if (c == 0xED && p[i + 1] > 0x9F) return false;   // surrogate
        if (c == 0xF0 && p[i + 1] < 0x90) return false;   // overlong
        if (c == 0xF4 && p[i + 1] > 0x8F) return false;   // past U+10FFFF
        i += len;
    }
    return true;
}

std::string ReplyToUtf8(const std::string& bytes, std::string (*ansiToUtf8)(const std::string&)) {
    // ANSI text that happens to be well-formed UTF-8 is not converted: C3 A9 stays one character.
    return IsUtf8(bytes) ? bytes : ansiToUtf8(bytes);
}

}  // namespace kqclient
