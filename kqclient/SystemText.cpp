/*
 * Converts text between code pages by way of UTF-16 and picks the output form by where a stream
 * leads. Both writers try ToConsole first and fall back to bytes; they differ only in the encoding
 * of those bytes.
 */
#include "SystemText.h"

#include "CodePage.h"


namespace kqclient {

std::string AnsiToUtf8(const std::string& ansi) {
    return kq::Recode(CP_ACP, 0, CP_UTF8, ansi);
}

std::string Win32ErrorText(DWORD error) {
    char text[512] = {};
    // IGNORE_INSERTS leaves placeholders such as %1 alone, as there are no arguments to fill them.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) text[--n] = '\0';
    std::string out = "error " + std::to_string(error);
    return n ? out + ": " + text : out;
}

namespace {

std::wstring Wide(UINT codePage, const std::string& text) {
    // The conversion call fails on a length of 0, so empty text is answered here.
    if (text.empty()) return std::wstring();
    const int n = static_cast<int>(text.size());
    // The first call measures, the second fills. With an explicit length no terminator is counted.
    int wide = MultiByteToWideChar(codePage, 0, text.data(), n, nullptr, 0);
    if (wide <= 0) return std::wstring();
    std::wstring w(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), n, &w[0], wide);
    return w;
}

std::string Narrow(UINT codePage, const std::wstring& w) {
    if (w.empty()) return std::string();
    const int n = static_cast<int>(w.size());
    int bytes = WideCharToMultiByte(codePage, 0, w.data(), n, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(codePage, 0, w.data(), n, &out[0], bytes, nullptr, nullptr);
    return out;
}

// True when the text went to a console.
bool ToConsole(FILE* stream, const std::string& utf8) {
    HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for files and pipes, which is how redirection is noticed.
    if (!h || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
    std::wstring w = Wide(CP_UTF8, utf8);
    // WriteConsoleW bypasses the stream's buffer; earlier output has to go out first to keep the
    // order.
    std::fflush(stream);
    DWORD written = 0;
    return w.empty() || WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &written, nullptr);
}

void Bytes(FILE* stream, const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

}  // namespace

void WriteText(FILE* stream, const std::string& utf8) {
    if (ToConsole(stream, utf8)) return;
    const UINT console = GetConsoleOutputCP();
    // GetConsoleOutputCP gives 0 when no console is attached.
    Bytes(stream, console == 0 || console == CP_UTF8 ? utf8 : Narrow(console, Wide(CP_UTF8, utf8)));
}

void WriteUtf8(FILE* stream, const std::string& utf8) {
    if (!ToConsole(stream, utf8)) Bytes(stream, utf8);
}

}  // namespace kqclient
