// MessageEnvelope: the 44-byte header in front of every message between
// communicators (type, srcName[32], packetId, dataLength; little-endian).
#pragma once
#include "Buffer.h"
#include "eKQModule.h"

#include <cstddef>
#include <cstdint>

namespace kq::env {

// The module protocol's sizes, as this layer's 32-bit arithmetic uses them.
constexpr uint32_t kEnvelopeHeaderSize = uint32_t(ekq::kEnvelopeHeaderSize);
constexpr uint32_t kNameField = uint32_t(ekq::kCommNameField);  // srcName bytes, terminator included
constexpr uint32_t kMaxNameLength = uint32_t(ekq::kMaxCommName);

struct EnvelopeFields {
    uint32_t type;
    char srcName[kNameField];  // terminated within its 32 bytes (last byte forced to 0)
    uint32_t packetId;
    uint32_t dataLength;
    const unsigned char* data;  // payload + 44
};

// Length of a name when it is at most kMaxNameLength characters, else -1
// (also for null).
int NameLength(const char* name);

// An acceptable envelope is longer than 44 bytes and its dataLength equals
// the rest of the payload.
bool ParseEnvelope(const unsigned char* payload, size_t length, EnvelopeFields* out);

// The header only, for reports about envelopes this process built itself.
// False when length < 44.
bool ParseEnvelopeHeader(const unsigned char* payload, size_t length, EnvelopeFields* out);

// 44 + dataLength, or false when that does not fit 32 bits.
bool EnvelopeSize(uint32_t dataLength, uint32_t* size);

// Writes header and data into out (at least EnvelopeSize bytes). srcName must
// satisfy NameLength; the bytes after its terminator are zero.
void BuildEnvelope(unsigned char* out, uint32_t type, const char* srcName, uint32_t packetId, const void* data,
                   uint32_t dataLength);
// The header alone, in front of a payload already in place at out + 44.
void BuildEnvelopeHeader(unsigned char* out, uint32_t type, const char* srcName, uint32_t packetId,
                         uint32_t dataLength);

// A message to be sent: room for the header and payloadLength bytes, the
// payload written by the caller through PayloadOf, the header by the
// communicator that sends it. False when there is no memory.
[[nodiscard]] bool NewMessage(uint32_t payloadLength, kq::Buffer* message);
// Where the payload of a NewMessage buffer starts.
uint8_t* PayloadOf(kq::Buffer& message);

}  // namespace kq::env
