/*
 * Turns raw request bytes into arguments, or into a ParseResult naming the first check that
 * failed. Each request parser tests the minimum length first, because the reads at fixed offsets
 * rely on it, then has TextAt find the text. It fills a local struct and copies it to out only on
 * success, so a failure leaves out untouched. Texts and payload are pointers into the request data
 * and last no longer than it does. ExtractPrinterName is a second step, for a composite text such
 * as ParseResolve yields.
 */
#include "RequestParse.h"

#include "AsciiCase.h"
#include "eKQModule.h"

#include <cstring>

namespace kqdev {

namespace {

// The text starting at offset must end inside the data and within limit.
ParseResult TextAt(const unsigned char* data, size_t length, size_t offset, size_t limit, ParseResult tooLong,
                   const char** text, size_t* textLength) {
    // Keeps length - offset from wrapping; an offset right at the end leaves no byte even for a
    // terminator.
    if (offset >= length) return ParseResult::NameUnterminated;
    const void* end = std::memchr(data + offset, 0, length - offset);
    if (!end) return ParseResult::NameUnterminated;
    size_t n = static_cast<size_t>(static_cast<const unsigned char*>(end) - (data + offset));
    // The terminator is not counted: with a limit of 255, a text of 255 characters passes and one
    // of 256 gives tooLong.
    if (n > limit) return tooLong;
    *text = reinterpret_cast<const char*>(data + offset);
    *textLength = n;
    return ParseResult::Ok;
}

}  // namespace

uint32_t ResultCode(ParseResult result) {
    switch (result) {
    case ParseResult::Ok: return ekq::RC_OK;
    case ParseResult::TooShort:
    case ParseResult::NameUnterminated:
    case ParseResult::PayloadLength:
    case ParseResult::PayloadPastEnd: return ekq::RC_DATA_TOO_SHORT;
    // Overlong names and composite names that do not parse end here. So does a ParseResult added
    // later, unless it gets a case above.
    default: return ekq::RC_INVALID_PRINTER;
    }
}

const char* ResultText(ParseResult result) {
    switch (result) {
    case ParseResult::Ok: return "ok";
    case ParseResult::TooShort: return "data too short";
    case ParseResult::NameUnterminated: return "text not terminated inside the data";
    case ParseResult::NameTooLong: return "printer name longer than 255";
    case ParseResult::CompositeTooLong: return "composite name longer than 511";
    case ParseResult::PayloadLength: return "payload length not positive";
    case ParseResult::PayloadPastEnd: return "payload reaches past the data";
    case ParseResult::NoPrefix: return "no prefix";
    case ParseResult::CountNoColon: return "no ':' after the count";
    case ParseResult::CountTooManyDigits: return "count longer than four digits";
    case ParseResult::CountNotDecimal: return "count not decimal";
    case ParseResult::CountPastEnd: return "count reaches past the name";
    }
    // The switch has no default, which lets a compiler warn about a ParseResult without a text;
    // this line serves only values outside the enum.
    return "unknown";
}

ParseResult ParseResolve(const unsigned char* data, size_t length, ResolveArgs* out) {
    if (!data || length < ekq::kResolveMinLength) return ParseResult::TooShort;
    ResolveArgs a;
    a.resolveMode = ekq::GetU32(data + ekq::kResolveModeOffset);
    ParseResult r = TextAt(data, length, ekq::kResolveNameOffset, ekq::kMaxCompositeName,
                           ParseResult::CompositeTooLong, &a.composite, &a.compositeLength);
    if (r != ParseResult::Ok) return r;
    *out = a;
    return ParseResult::Ok;
}

ParseResult ParseNameRequest(const unsigned char* data, size_t length, NameArgs* out) {
    if (!data || length < ekq::kRequestMinLength) return ParseResult::TooShort;
    NameArgs a;
    ParseResult r = TextAt(data, length, ekq::kPrinterNameOffset, ekq::kMaxPrinterName, ParseResult::NameTooLong,
                           &a.printerName, &a.nameLength);
    if (r != ParseResult::Ok) return r;
    *out = a;
    return ParseResult::Ok;
}

ParseResult ParseStatus(const unsigned char* data, size_t length, StatusArgs* out) {
    if (!data || length < ekq::kStatusMinLength) return ParseResult::TooShort;
    StatusArgs a;
    a.argument = ekq::GetU32(data + ekq::kStatusArgumentOffset);
    ParseResult r = TextAt(data, length, ekq::kStatusNameOffset, ekq::kMaxPrinterName, ParseResult::NameTooLong,
                           &a.printerName, &a.nameLength);
    if (r != ParseResult::Ok) return r;
    *out = a;
    return ParseResult::Ok;
}

ParseResult ParseSend(const unsigned char* data, size_t length, SendArgs* out) {
    if (!data || length < ekq::kSendMinLength) return ParseResult::TooShort;
    SendArgs a;
    a.sendId = ekq::GetU32(data + ekq::kSendIdOffset);
    a.argument = ekq::GetU32(data + ekq::kSendArgumentOffset);
    // Read as signed, so 0xFFFFFFFF becomes -1 and is refused as a length instead of passing for a
    // huge one.
    int32_t n = static_cast<int32_t>(ekq::GetU32(data + ekq::kSendLengthOffset));
    // A zero length would leave the whole request as the data to send.
    if (n <= 0) return ParseResult::PayloadLength;
    // The payload must leave room for at least the name's terminator.
    size_t room = length - ekq::kSendPayloadOffset;
    // With 10 bytes from the payload offset on, a length of 9 passes and leaves one byte, enough
    // for an empty name's terminator; 10 is refused.
    if (static_cast<size_t>(n) >= room) return ParseResult::PayloadPastEnd;
    a.payload = data + ekq::kSendPayloadOffset;
    a.payloadLength = static_cast<size_t>(n);
    // The name follows the payload directly, so its offset depends on the sender's length and may
    // be used only after the check above.
    ParseResult r = TextAt(data, length, ekq::kSendPayloadOffset + a.payloadLength, ekq::kMaxPrinterName,
                           ParseResult::NameTooLong, &a.printerName, &a.nameLength);
    if (r != ParseResult::Ok) return r;
    *out = a;
    return ParseResult::Ok;
}

ParseResult ExtractPrinterName(const char* composite, size_t compositeLength, char* result, size_t resultSize) {
    // Cleared before the checks, so that a refusal leaves an empty text and the copy at the end
    // needs no terminator of its own.
    if (result && resultSize) std::memset(result, 0, resultSize);
    if (!composite || !result || resultSize == 0) return ParseResult::NoPrefix;
    if (compositeLength > ekq::kMaxCompositeName) return ParseResult::CompositeTooLong;

    const size_t prefix = ekq::kCompositePrefixLength;
    if (compositeLength < prefix) return ParseResult::NoPrefix;
    // The view carries the length, as composite need not be terminated.
    if (!kq::StartsWithNoCase(std::string_view(composite, compositeLength), ekq::kCompositePrefix))
        return ParseResult::NoPrefix;

    // The first ':' after the prefix ends the count. Any ':' in the embedded name is stepped over
    // by count, so it cannot be mistaken for this one.
    const void* colonAt = std::memchr(composite + prefix, ':', compositeLength - prefix);
    if (!colonAt) return ParseResult::CountNoColon;
    size_t colon = static_cast<size_t>(static_cast<const char*>(colonAt) - composite);
    size_t digits = colon - prefix;
    // Checked before the conversion: with four digits at most, count cannot pass 9999, and neither
    // it nor start can overflow.
    if (digits > ekq::kMaxCountDigits) return ParseResult::CountTooManyDigits;
    if (digits == 0) return ParseResult::CountNotDecimal;
    size_t count = 0;
    for (size_t i = prefix; i < colon; ++i) {
        if (composite[i] < '0' || composite[i] > '9') return ParseResult::CountNotDecimal;
        count = count * 10 + static_cast<size_t>(composite[i] - '0');
    }

    // After the ':' come count characters and the separator; the printer
    // name may be empty but the separator must be there.
    size_t start = colon + 1 + count + 1;
    // If "3:abc;Lab" follows the prefix, colon is prefix + 1 and start is prefix + 6, where "Lab"
    // begins. With "3:abc;" start equals compositeLength, which passes as an empty name.
    if (start > compositeLength) return ParseResult::CountPastEnd;
    size_t n = compositeLength - start;
    // The second test keeps a byte for the terminator: a result of 32 bytes takes a name of up to
    // 31 characters. A longer one is refused, not cut.
    if (n > ekq::kMaxPrinterName || n >= resultSize) return ParseResult::NameTooLong;
    std::memcpy(result, composite + start, n);
    return ParseResult::Ok;
}

}  // namespace kqdev
