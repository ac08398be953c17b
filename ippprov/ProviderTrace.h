// Where the provider's lines go: the debugger channel and the framework's
// trace (eKQUtil), so that the device's trace file explains every failure.
//
//   KQIPP_TRACE(texts::kRequestTooMany, requestId, outstanding);
//
// The text is checked against its arguments while the call is compiled, as
// KQTRACE checks its own; the tag of ProviderTexts.h goes in front, and
// control characters become '?', so that every call is one line.
#pragma once
#include "IppReplies.h"
#include "Trace.h"

#include <cstdint>
#include <string>
#include <utility>

namespace kqipp {

// The line itself, printf-style; reached through KQIPP_TRACE only, which
// has checked the format.
void TraceFormatted(const char* format, ...);

namespace trace {

template <class Text, class... Args, size_t... I>
void Emit(std::index_sequence<I...>, const Args&... args) {
    TraceFormatted(Text::Get(), kq::trace::Pass<kq::trace::NthConversion(Text::Get(), I)>(args)...);
}

template <class Text, class... Args>
void Call(const Args&... args) {
    using Seq = std::index_sequence_for<Args...>;
    static_assert(kq::trace::Matches<Text, std::decay_t<Args>...>(Seq{}),
                  "trace text and arguments disagree: each %d %u %x %ld %lu takes a 32-bit integer or enum, %x "
                  "also a pointer, %s a char pointer or std::string, and there is one argument per conversion");
    Emit<Text>(Seq{}, args...);
}

}  // namespace trace

// The one line of a failed request: printer, operation, HTTP and IPP status,
// the printer's status-message or the parser's reason (FailureText).
// response: the answer as far as it was read.
void TraceFailure(uint32_t requestId, uint16_t operation, const std::string& printerUri, const ExchangeOutcome& o,
                  const Response& response);

}  // namespace kqipp

// The text is taken into a local type, so that its conversions are known
// while the call is compiled.
#define KQIPP_TRACE(text, ...)                                    \
    do {                                                          \
        struct KqIppTraceText_ {                                  \
            static constexpr const char* Get() { return (text); } \
        };                                                        \
        ::kqipp::trace::Call<KqIppTraceText_>(__VA_ARGS__);       \
    } while (0)
