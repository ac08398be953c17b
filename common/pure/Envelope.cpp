/*
 * Converts between message bytes and envelope fields. A sender gets a buffer from NewMessage,
 * fills it through PayloadOf and has the header written in front, so the payload need not be
 * copied again. A receiver uses ParseEnvelope, which adds length checks to the plain header
 * reading; the parsed data pointer refers into the payload, which must outlive it.
 */
#include "Envelope.h"

#include <cstring>

namespace kq::env {

using ekq::GetU32;
using ekq::PutU32;

int NameLength(const char* name) {
    if (!name) return -1;
    // Byte by byte: the name may be a short string, not a 32-byte field.
    for (uint32_t i = 0; i < kNameField; ++i)
        if (name[i] == 0) return int(i);
    return -1;
}

bool ParseEnvelopeHeader(const unsigned char* payload, size_t length, EnvelopeFields* out) {
    if (!payload || length < kEnvelopeHeaderSize) return false;
    out->type = GetU32(payload + ekq::kEnvelopeTypeOffset);
    memcpy(out->srcName, payload + ekq::kEnvelopeSrcNameOffset, kNameField);
    out->srcName[kNameField - 1] = 0;
    out->packetId = GetU32(payload + ekq::kEnvelopePacketIdOffset);
    out->dataLength = GetU32(payload + ekq::kEnvelopeDataLengthOffset);
    out->data = payload + kEnvelopeHeaderSize;
    return true;
}

bool ParseEnvelope(const unsigned char* payload, size_t length, EnvelopeFields* out) {
    if (length <= kEnvelopeHeaderSize) return false;
    // Parsed into a local first, so the caller's fields stay untouched when the envelope is
    // refused.
    EnvelopeFields f;
    if (!ParseEnvelopeHeader(payload, length, &f)) return false;
    // The subtraction cannot wrap after the length test above. A 50-byte payload passes only with
    // dataLength 6.
    if (size_t(f.dataLength) != length - kEnvelopeHeaderSize) return false;
    *out = f;
    return true;
}

bool EnvelopeSize(uint32_t dataLength, uint32_t* size) {
    // Tested before adding, since the sum would wrap to a small size and the allocation would be
    // too short.
    if (dataLength > UINT32_MAX - kEnvelopeHeaderSize) return false;
    *size = dataLength + kEnvelopeHeaderSize;
    return true;
}

void BuildEnvelope(unsigned char* out, uint32_t type, const char* srcName, uint32_t packetId, const void* data,
                   uint32_t dataLength) {
    BuildEnvelopeHeader(out, type, srcName, packetId, dataLength);
    if (dataLength) memcpy(out + kEnvelopeHeaderSize, data, dataLength);
}

void BuildEnvelopeHeader(unsigned char* out, uint32_t type, const char* srcName, uint32_t packetId,
                         uint32_t dataLength) {
    PutU32(out + ekq::kEnvelopeTypeOffset, type);
    memset(out + ekq::kEnvelopeSrcNameOffset, 0, kNameField);
    int n = NameLength(srcName);
    // A null, empty or overlong name leaves the field all zero; otherwise the cleared bytes supply
    // the terminator.
    if (n > 0) memcpy(out + ekq::kEnvelopeSrcNameOffset, srcName, size_t(n));
    PutU32(out + ekq::kEnvelopePacketIdOffset, packetId);
    PutU32(out + ekq::kEnvelopeDataLengthOffset, dataLength);
}

bool NewMessage(uint32_t payloadLength, kq::Buffer* message) {
    uint32_t total = 0;
    if (!EnvelopeSize(payloadLength, &total)) return false;
    return message->Allocate(total);
}

uint8_t* PayloadOf(kq::Buffer& message) {
    return message.Data() + kEnvelopeHeaderSize;
}

}  // namespace kq::env
