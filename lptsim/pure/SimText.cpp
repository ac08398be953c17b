/*
 * Turns the words of commands into numbers and bytes; the parsers write their output only on
 * success, so a caller's value survives bad input.
 */
#include "SimText.h"

#include <sstream>

namespace kqsim {

std::string Trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = text.find_last_not_of(" \t\r\n");
    return text.substr(b, e - b + 1);
}

bool ParseInt(const std::string& text, int64_t& value) {
    std::string t = Trim(text);
    bool negative = false;
    size_t i = 0;
    if (i < t.size() && t[i] == '-') {
        negative = true;
        ++i;
    }
    int base = 10;
    if (t.size() - i > 2 && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Refuses a missing number, such as "-" alone, and more than 16 digits, leading zeros
    // included.
    if (i >= t.size() || t.size() - i > 16) return false;
    int64_t v = 0;
    for (; i < t.size(); ++i) {
        int d;
        char c = kq::AsciiLower(t[i]);
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        v = v * base + d;
        // Checked at each digit, so v cannot overflow; the result lies between -4294967295 and
        // 4294967295.
        if (v > 0xFFFFFFFFll) return false;
    }
    value = negative ? -v : v;
    return true;
}

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& bytes) {
    std::istringstream in(text);
    std::string item;
    std::vector<uint8_t> out;
    while (in >> item) {
        if (item.size() > 2) return false;
        int64_t v;
        // The prefix makes ParseInt read hex, so "10" gives 16, and a sign is refused as a digit.
        if (!ParseInt("0x" + item, v)) return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    bytes.swap(out);
    return true;
}

}  // namespace kqsim
