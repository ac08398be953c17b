// The bytes the endpoint puts on the wire for modules: the short-data
// refusal, responses and notifications, and the verdict on an incoming
// request. No Win32 here: the lengths come from other processes and from
// the provider, and the layouts are the module protocol's.
#pragma once
#include <cstdint>

namespace kqdev {

enum class Verdict {
    Unanswerable,  // srcName empty or the endpoint's own: answering would loop or go nowhere
    TooShort,      // fewer than ekq::kRequestMinLength bytes: refused with ekq::RC_DATA_TOO_SHORT
    Accept,
};

// srcName and ownName are terminated; names compare with A-Z equal to a-z.
Verdict Classify(const char* srcName, const char* ownName, const unsigned char* data, uint32_t dataLength);

// The command word: the first four bytes, or 0 when there are fewer.
uint32_t CommandOf(const unsigned char* data, uint32_t dataLength);

// Result bytes an answer carries. A response carries them only for a
// returnCode of 0 or more; neither carries any for null data, a length that
// is not positive, or one so large that the body size would overflow.
unsigned ResponseResultLength(int32_t returnCode, const void* data, int length);
unsigned NotificationResultLength(const void* data, int length);

// Each writes a whole body into out: ekq::kRefusalSize bytes, or the header
// and resultLength bytes of data.
void WriteRefusal(unsigned char* out);
void WriteResponse(unsigned char* out, uint32_t commandType, int32_t returnCode, const void* data,
                   unsigned resultLength);
void WriteNotification(unsigned char* out, uint32_t sendId, int32_t returnCode, const void* data,
                       unsigned resultLength);

} // namespace kqdev
