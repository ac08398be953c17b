/*
 * Sorts incoming module requests and lays out the bytes of the answers. A caller first asks one of
 * the ResultLength functions how many result bytes will go out, provides a block of header plus
 * that count, and then passes the same count to the matching Write function, which does not check
 * it again. No state is kept and nothing is allocated.
 */
#include "ModuleAnswer.h"

#include "NoCase.h"

#include <cstring>

namespace kqanswer {

namespace {

// Low byte first on any host, and out needs no alignment: 0x402 is written as 02 04 00 00.
void PutWord(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

unsigned UsableLength(const void* data, int length, unsigned header) {
    if (!data || length <= 0) return 0;
    // Far beyond any mailbox; the bound only keeps header + length in range.
    if (static_cast<unsigned>(length) > 0x7FFFFFFFu - header) return 0;
    return static_cast<unsigned>(length);
}

} // namespace

// The name is tested before the length because a refusal for a short request needs somebody to go
// to.
Verdict Classify(const char* srcName, const char* ownName, const unsigned char* data, uint32_t dataLength) {
    if (!srcName || !srcName[0] || (ownName && EqualNoCase(srcName, ownName))) return Verdict::Unanswerable;
    if (!data || dataLength < kMinRequestLength) return Verdict::TooShort;
    return Verdict::Accept;
}

// 0 stands for fewer than four bytes as well as for a command that is really 0.
uint32_t CommandOf(const unsigned char* data, uint32_t dataLength) {
    if (!data || dataLength < 4) return 0;
    return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

// A negative code drops the result bytes; a code of 0 still carries them.
unsigned ResponseResultLength(int32_t returnCode, const void* data, int length) {
    return returnCode >= 0 ? UsableLength(data, length, kResponseHeader) : 0;
}

unsigned NotificationResultLength(const void* data, int length) {
    return UsableLength(data, length, kNotificationHeader);
}

void WriteRefusal(unsigned char* out) { PutWord(out, kDataTooShort); }

void WriteResponse(unsigned char* out, uint32_t commandType, int32_t returnCode, const void* data,
                   unsigned resultLength) {
    PutWord(out, commandType);
    PutWord(out + 4, static_cast<uint32_t>(returnCode));
    // With no result, data may be null, so memcpy is not called at all.
    if (resultLength) std::memcpy(out + kResponseHeader, data, resultLength);
}

void WriteNotification(unsigned char* out, uint32_t sendId, int32_t returnCode, const void* data,
                       unsigned resultLength) {
    PutWord(out, kNotifySendResult);
    PutWord(out + 4, static_cast<uint32_t>(returnCode));
    PutWord(out + 8, sendId);
    if (resultLength) std::memcpy(out + kNotificationHeader, data, resultLength);
}

} // namespace kqanswer
