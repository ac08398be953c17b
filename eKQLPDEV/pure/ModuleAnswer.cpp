/*
 * Judges incoming module requests and builds the bytes of their answers. Classify decides whether
 * a request can be answered at all. For a response or notification, take the result length from
 * the matching length function first: the writers copy that many bytes unchecked, and the buffer
 * must hold the header as well.
 */
#include "ModuleAnswer.h"

#include "AsciiCase.h"
#include "eKQModule.h"

#include <cstring>

namespace kqdev {

namespace {

unsigned UsableLength(const void* data, int length, size_t header) {
    if (!data || length <= 0) return 0;
    // Far beyond any mailbox; the bound only keeps header + length in range.
    if (static_cast<unsigned>(length) > 0x7FFFFFFFu - header) return 0;
    return static_cast<unsigned>(length);
}

} // namespace

Verdict Classify(const char* srcName, const char* ownName, const unsigned char* data, uint32_t dataLength) {
    // The sender is judged before the data, so a short request from the endpoint itself is
    // Unanswerable, not TooShort, and calls for no refusal.
    if (!srcName || !srcName[0] || (ownName && kq::EqualNoCase(srcName, ownName))) return Verdict::Unanswerable;
    if (!data || dataLength < ekq::kRequestMinLength) return Verdict::TooShort;
    return Verdict::Accept;
}

uint32_t CommandOf(const unsigned char* data, uint32_t dataLength) {
    if (!data || dataLength < 4) return 0;
    return ekq::GetU32(data + ekq::kCommandOffset);
}

unsigned ResponseResultLength(int32_t returnCode, const void* data, int length) {
    // A negative code drops the result: -1 with 10 bytes gives 0, and the response is the header
    // alone.
    return returnCode >= 0 ? UsableLength(data, length, ekq::kResponseHeaderSize) : 0;
}

unsigned NotificationResultLength(const void* data, int length) {
    return UsableLength(data, length, ekq::kNotificationHeaderSize);
}

void WriteRefusal(unsigned char* out) { ekq::PutU32(out, ekq::RC_DATA_TOO_SHORT); }

void WriteResponse(unsigned char* out, uint32_t commandType, int32_t returnCode, const void* data,
                   unsigned resultLength) {
    ekq::PutU32(out + ekq::kAnswerCommandOffset, commandType);
    ekq::PutU32(out + ekq::kAnswerCodeOffset, static_cast<uint32_t>(returnCode));
    // A length of 0 may come with null data, which memcpy must not be given even for no bytes.
    if (resultLength) std::memcpy(out + ekq::kResponseHeaderSize, data, resultLength);
}

void WriteNotification(unsigned char* out, uint32_t sendId, int32_t returnCode, const void* data,
                       unsigned resultLength) {
    ekq::PutU32(out + ekq::kAnswerCommandOffset, ekq::NOTIFY_SEND_RESULT);
    ekq::PutU32(out + ekq::kAnswerCodeOffset, static_cast<uint32_t>(returnCode));
    ekq::PutU32(out + ekq::kNotificationSendIdOffset, sendId);
    if (resultLength) std::memcpy(out + ekq::kNotificationHeaderSize, data, resultLength);
}

} // namespace kqdev
