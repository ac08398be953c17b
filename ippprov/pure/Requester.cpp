/*
 * Turns an account name and a locale name into two values fit for a request. Neither function
 * reports an error: where nothing usable is left, the default from the header is returned. The
 * user name is repaired piece by piece, while a language tag is taken whole or replaced.
 */
#include "Requester.h"

#include "AsciiCase.h"
#include "Utf8.h"

namespace kqipp {

namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsAlpha(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

std::string RequestingUserName(const std::string& account) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(account.data());
    const size_t n = account.size();
    std::string out;
    for (size_t i = 0; i < n;) {
        size_t len = Utf8Length(p + i, n - i);
        if (len == 0) {
            // Dropping a single byte lets the scan resume at the next well-formed sequence: 61 FF
            // 62 becomes "ab".
            ++i;
            continue;
        }
        // C0 and C1 controls and DEL have no place in a name.
        const bool control = (len == 1 && (p[i] < 0x20 || p[i] == 0x7F)) || (len == 2 && p[i] == 0xC2 && p[i + 1] < 0xA0);
        if (!control) {
            // Stopping, not skipping, keeps the result a prefix: a 2-byte character after 254
            // octets would make 256, so the name ends at 254.
            if (out.size() + len > kMaxUserName) break;
            out.append(account, i, len);
        }
        i += len;
    }
    size_t b = 0, e = out.size();
    while (b < e && out[b] == ' ') ++b;
    while (e > b && out[e - 1] == ' ') --e;
    out = out.substr(b, e - b);
    return out.empty() ? std::string(kAnonymousUser) : out;
}

std::string NaturalLanguage(const std::string& localeName) {
    // What follows '_' names a sort order, not a language.
    std::string tag = localeName.substr(0, localeName.find('_'));
    for (char& c : tag) c = kq::AsciiLower(c);
    if (tag.empty() || tag.size() > kMaxLanguage) return kDefaultLanguage;
    // subtags of 1 to 8 letters or digits; the first of 2 to 8 letters
    size_t start = 0;
    for (;;) {
        size_t end = tag.find('-', start);
        if (end == std::string::npos) end = tag.size();
        const size_t len = end - start;
        // Also catches a doubled or trailing '-': "en-" leaves an empty last subtag, so the
        // default is returned.
        if (len < 1 || len > 8) return kDefaultLanguage;
        for (size_t i = start; i < end; ++i) {
            if (start == 0 ? !IsAlpha(tag[i]) : !IsAlnum(tag[i])) return kDefaultLanguage;
        }
        if (start == 0 && len < 2) return kDefaultLanguage;
        if (end == tag.size()) break;
        start = end + 1;
    }
    return tag;
}

}  // namespace kqipp
