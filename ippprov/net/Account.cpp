// The requester of this thread's requests, as the system names it.
#include <windows.h>

#include "Requester.h"

namespace kqipp {

namespace {

std::string Utf8Of(const wchar_t* text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr) != n) return std::string();
    out.pop_back();
    return out;
}

}  // namespace

Requester CurrentRequester() {
    Requester who;
    // UNLEN is 256 characters; a longer name is not a Windows account's.
    wchar_t user[257] = {};
    DWORD size = sizeof user / sizeof user[0];
    if (GetUserNameW(user, &size)) who.user = RequestingUserName(Utf8Of(user));
    wchar_t locale[LOCALE_NAME_MAX_LENGTH] = {};
    if (GetUserDefaultLocaleName(locale, LOCALE_NAME_MAX_LENGTH) > 0) who.language = NaturalLanguage(Utf8Of(locale));
    return who;
}

}  // namespace kqipp
