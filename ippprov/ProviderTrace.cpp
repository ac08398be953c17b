/*
 * Builds one tagged line in a fixed buffer and writes it to the debugger and the framework's
 * trace. A failed request's line takes the same path, once its cause has been put into words from
 * the exchange and the response.
 */
#include "ProviderTrace.h"

#include <windows.h>

#include "ProviderTexts.h"
#include "eKQUtil.h"

#include <cstdarg>
#include <cstdio>

namespace kqipp {

void TraceFormatted(const char* format, ...) {
    char line[1536];
    int n = std::snprintf(line, sizeof line, "%s", texts::kTag);
    if (n < 0) return;
    va_list args;
    va_start(args, format);
    // A text too long for what the tag leaves of the buffer is cut, but still ends in a null,
    // which the loop below relies on.
    std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n), format, args);
    va_end(args);
    // Printers' texts end up here; none of them may start a line of its own.
    for (char* c = line; *c; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) *c = '?';
    OutputDebugStringA(line);
    // Passed as an argument to %s, since a percent sign in a printer's text must not be read as a
    // conversion.
    KqTrace_M(KQ_CAT_LIB, __FILE__, __LINE__, "%s", line);
}

void TraceFailure(uint32_t requestId, uint16_t operation, const std::string& printerUri, const ExchangeOutcome& o,
                  const Response& response) {
    KQIPP_TRACE(texts::kRequestFailed, requestId, FailureText(operation, printerUri, o, StatusMessage(response)));
}

}  // namespace kqipp
