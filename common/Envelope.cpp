/*
 * Converts between a message's fields and its flat bytes: type at offset 0, name at 4, packet id
 * at 36, data length at 40, then the data. BuildEnvelope does not check for room, so its buffer
 * must hold what EnvelopeSize gives. Parsing leaves the data pointer inside the payload, which
 * must outlive the fields.
 */
#include "Envelope.h"

#include <cstring>

#include "MailboxRing.h"

namespace kqenv {

using kqring::LoadU32;
using kqring::StoreU32;

int NameLength(const char* name) {
    if (!name) return -1;
    // Byte by byte: the name may be a short string, not a 32-byte field.
    for (uint32_t i = 0; i < kNameField; ++i)
        if (name[i] == 0) return int(i);
    return -1;
}

bool ParseEnvelopeHeader(const unsigned char* payload, size_t length, EnvelopeFields* out) {
    if (!payload || length < kEnvelopeHeaderSize) return false;
    out->type = LoadU32(payload);
    memcpy(out->srcName, payload + 4, kNameField);
    out->srcName[kNameField - 1] = 0;
    out->packetId = LoadU32(payload + 36);
    out->dataLength = LoadU32(payload + 40);
    out->data = payload + kEnvelopeHeaderSize;
    return true;
}

bool ParseEnvelope(const unsigned char* payload, size_t length, EnvelopeFields* out) {
    if (length <= kEnvelopeHeaderSize) return false;
    EnvelopeFields f;
    if (!ParseEnvelopeHeader(payload, length, &f)) return false;
    // The stated length must match exactly, with no missing or trailing bytes; on a mismatch *out
    // is left untouched.
    if (size_t(f.dataLength) != length - kEnvelopeHeaderSize) return false;
    *out = f;
    return true;
}

bool EnvelopeSize(uint32_t dataLength, uint32_t* size) {
    if (dataLength > UINT32_MAX - kEnvelopeHeaderSize) return false;
    *size = dataLength + kEnvelopeHeaderSize;
    return true;
}

void BuildEnvelope(unsigned char* out, uint32_t type, const char* srcName, uint32_t packetId, const void* data,
                   uint32_t dataLength) {
    StoreU32(out, type);
    memset(out + 4, 0, kNameField);
    // A null name, or one with no terminator within the field, gives -1 and leaves the field all
    // zeros.
    int n = NameLength(srcName);
    if (n > 0) memcpy(out + 4, srcName, size_t(n));
    StoreU32(out + 36, packetId);
    StoreU32(out + 40, dataLength);
    if (dataLength) memcpy(out + kEnvelopeHeaderSize, data, dataLength);
}

}  // namespace kqenv
