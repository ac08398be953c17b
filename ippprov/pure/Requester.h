// Who a request is made for: requesting-user-name and
// attributes-natural-language, which every request carries. The sanitizers
// need no Windows headers; CurrentRequester (Account.cpp) asks the system.
#pragma once
#include <string>

namespace kqipp {

constexpr size_t kMaxUserName = 255;  // octets of an IPP name
constexpr size_t kMaxLanguage = 63;   // octets of an IPP naturalLanguage
constexpr char kAnonymousUser[] = "anonymous";
constexpr char kDefaultLanguage[] = "en";

struct Requester {
    std::string user = kAnonymousUser;
    std::string language = kDefaultLanguage;
};

// An account name (UTF-8) as an IPP name: control characters and bytes that
// are no UTF-8 dropped, blanks at the ends trimmed, cut to kMaxUserName at a
// character boundary; "anonymous" when nothing is left.
std::string RequestingUserName(const std::string& account);

// A Windows locale name ("en-US", "de-DE_phoneb") as a lower-case language
// tag ("en-us", "de-de"); "en" when it is empty or no tag.
std::string NaturalLanguage(const std::string& localeName);

// The account this thread runs as and its user's language.
Requester CurrentRequester();

}  // namespace kqipp
