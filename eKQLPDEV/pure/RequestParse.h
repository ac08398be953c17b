// Reading the request data of the five commands and the composite printer
// name. The data comes from another process: every read stays inside the
// given bytes, and every text must end inside them and within its limit.
// No Win32 here, so this builds and is fuzzed natively as well.
#pragma once
#include <cstddef>
#include <cstdint>

namespace kqdev {

enum class ParseResult {
    Ok,
    TooShort,            // shorter than the command's minimum
    NameUnterminated,    // a text runs to the end of the data without its terminator
    NameTooLong,         // printer name over 255 characters
    CompositeTooLong,    // composite name over 511 characters
    PayloadLength,       // send payload length zero or negative
    PayloadPastEnd,      // send payload reaches past the data (no room for the name)
    NoPrefix,            // composite name does not start with the prefix
    CountNoColon,        // no ':' after the count
    CountTooManyDigits,  // more than four digits before the ':'
    CountNotDecimal,     // empty count or a character other than 0-9
    CountPastEnd,        // embedded name and separator reach past the name's end
};

// Answer code for a refusal: 0xF0000002 for data that is too short or cut
// off, 0xFF010002 for a printer name that cannot be used; 0 for Ok.
uint32_t ResultCode(ParseResult result);
// Short text for traces.
const char* ResultText(ParseResult result);

// Texts point into the request data and are terminated there.
struct ResolveArgs {
    uint32_t resolveMode = 0;
    const char* composite = nullptr;
    size_t compositeLength = 0;
};

struct NameArgs {  // device id and channel info
    const char* printerName = nullptr;
    size_t nameLength = 0;
};

struct StatusArgs {
    uint32_t argument = 0;
    const char* printerName = nullptr;
    size_t nameLength = 0;
};

struct SendArgs {
    uint32_t sendId = 0;
    uint32_t argument = 0;
    const unsigned char* payload = nullptr;
    size_t payloadLength = 0;
    const char* printerName = nullptr;
    size_t nameLength = 0;
};

// Each takes the whole request data (command word first).
ParseResult ParseResolve(const unsigned char* data, size_t length, ResolveArgs* out);
ParseResult ParseNameRequest(const unsigned char* data, size_t length, NameArgs* out);
ParseResult ParseStatus(const unsigned char* data, size_t length, StatusArgs* out);
ParseResult ParseSend(const unsigned char* data, size_t length, SendArgs* out);

// Composite name (compositeLength characters, no terminator needed) to the
// printer name after the separator. result (resultSize bytes) is zero-filled
// first and holds the terminated name on success.
ParseResult ExtractPrinterName(const char* composite, size_t compositeLength, char* result, size_t resultSize);

}  // namespace kqdev

