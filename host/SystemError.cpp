/*
 * Turns a Win32 error code into one line of text, number first.
 */
#include "SystemError.h"

namespace kqhost {

std::string SystemErrorText(DWORD error) {
    char text[512] = {};
    // Inserts stay unexpanded because no arguments are passed; without a message, n is 0.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    while (n && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) text[--n] = '\0';
    std::string out = "error " + std::to_string(error);
    return n ? out + ": " + std::string(text, n) : out;
}

}  // namespace kqhost
