// Where the provider's lines go: the debugger channel and the framework's
// trace (eKQUtil), so that the device's trace file explains every failure.
#pragma once
#include "IppReplies.h"

#include <cstdint>
#include <string>

namespace kqipp {

// printf-style; the tag of ProviderTexts.h goes in front, and control
// characters become '?', so that every call is one line.
void Trace(const char* format, ...);

// The one line of a failed request: printer, operation, HTTP and IPP status,
// the printer's status-message or the parser's reason (FailureText).
// response: the answer as far as it was read.
void TraceFailure(uint32_t requestId, uint16_t operation, const std::string& printerUri, const ExchangeOutcome& o,
                  const Response& response);

}  // namespace kqipp
