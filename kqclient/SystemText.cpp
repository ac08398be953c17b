#include "SystemText.h"

#include <vector>

namespace kqclient {

std::string AnsiToUtf8(const std::string& ansi) {
    if (ansi.empty()) return std::string();
    const int n = static_cast<int>(ansi.size());
    int wide = MultiByteToWideChar(CP_ACP, 0, ansi.data(), n, nullptr, 0);
    if (wide <= 0) return std::string();
    std::vector<wchar_t> w(static_cast<size_t>(wide));
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), n, w.data(), wide);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, &out[0], bytes, nullptr, nullptr);
    return out;
}

std::string Win32ErrorText(DWORD error) {
    char text[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) text[--n] = '\0';
    std::string out = "error " + std::to_string(error);
    return n ? out + ": " + text : out;
}

void WriteText(FILE* stream, const std::string& text) {
    HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) && !text.empty()) {
        const int n = static_cast<int>(text.size());
        int wide = MultiByteToWideChar(CP_ACP, 0, text.data(), n, nullptr, 0);
        std::vector<wchar_t> w(static_cast<size_t>(wide > 0 ? wide : 0));
        if (wide > 0 && MultiByteToWideChar(CP_ACP, 0, text.data(), n, w.data(), wide) > 0) {
            std::fflush(stream);
            DWORD written = 0;
            if (WriteConsoleW(h, w.data(), static_cast<DWORD>(wide), &written, nullptr)) return;
        }
    }
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace kqclient
