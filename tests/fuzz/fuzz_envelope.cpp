// Envelopes: any payload is parsed or refused exactly by the size rule, and
// what BuildEnvelope writes parses back to the same fields.
//
// Input: the whole input is parsed as a received payload; then a selector,
// type, packet id, a name field of up to 40 bytes and the rest as data feed a
// build/parse round trip. Buffers are exact heap blocks for AddressSanitizer.
#include <cstring>
#include <memory>
#include <vector>

#include "Envelope.h"
#include "FuzzCheck.h"
#include "MailboxRing.h"

using namespace kq::env;
using ekq::GetU32;

namespace {

void CheckParse(const uint8_t* input, size_t size) {
    std::unique_ptr<unsigned char[]> payload(new unsigned char[size ? size : 1]);
    if (size) std::memcpy(payload.get(), input, size);

    EnvelopeFields f;
    const bool header = ParseEnvelopeHeader(payload.get(), size, &f);
    FUZZ_CHECK(header == (size >= kEnvelopeHeaderSize));
    if (header) {
        FUZZ_CHECK(f.type == ekq::GetU32(payload.get()));
        FUZZ_CHECK(f.packetId == ekq::GetU32(payload.get() + 36));
        FUZZ_CHECK(f.dataLength == ekq::GetU32(payload.get() + 40));
        FUZZ_CHECK(f.data == payload.get() + kEnvelopeHeaderSize);
        FUZZ_CHECK(f.srcName[kNameField - 1] == 0);
        FUZZ_CHECK(NameLength(f.srcName) >= 0);
    }

    EnvelopeFields e;
    std::memset(&e, 0xA5, sizeof e);
    const bool ok = ParseEnvelope(payload.get(), size, &e);
    const bool expected = size > kEnvelopeHeaderSize && ekq::GetU32(payload.get() + 40) == size - kEnvelopeHeaderSize;
    FUZZ_CHECK(ok == expected);
    if (ok) {
        FUZZ_CHECK(e.data == payload.get() + kEnvelopeHeaderSize);
        FUZZ_CHECK(e.data + e.dataLength == payload.get() + size);
        FUZZ_CHECK(e.dataLength > 0);
        FUZZ_CHECK(std::memcmp(e.srcName, payload.get() + 4, kNameField - 1) == 0 && e.srcName[kNameField - 1] == 0);
    }
    FUZZ_CHECK(!ParseEnvelope(nullptr, size, &e));
    FUZZ_CHECK(!ParseEnvelopeHeader(nullptr, size, &e));
}

void CheckRoundTrip(FuzzInput& in) {
    const uint32_t type = in.U32();
    const uint32_t packetId = in.U32();
    // A name field of n bytes, terminated at its end: long ones break the 31 limit.
    const size_t n = in.U8() % 41;
    size_t got = 0;
    const uint8_t* nameBytes = in.Take(n, &got);
    std::unique_ptr<char[]> name(new char[got + 1]);
    std::memcpy(name.get(), nameBytes, got);
    name[got] = 0;
    const size_t text = std::strlen(name.get());
    const int nameLength = NameLength(name.get());
    FUZZ_CHECK(nameLength == (text <= kMaxNameLength ? int(text) : -1));

    size_t dataLength = 0;
    const uint8_t* data = in.Take(in.Left(), &dataLength);
    uint32_t total = 0;
    FUZZ_CHECK(EnvelopeSize(uint32_t(dataLength), &total) && total == dataLength + kEnvelopeHeaderSize);

    std::unique_ptr<unsigned char[]> out(new unsigned char[total]);
    BuildEnvelope(out.get(), type, name.get(), packetId, dataLength ? data : nullptr, uint32_t(dataLength));

    EnvelopeFields f;
    FUZZ_CHECK(ParseEnvelope(out.get(), total, &f) == (dataLength > 0));
    FUZZ_CHECK(ParseEnvelopeHeader(out.get(), total, &f));
    FUZZ_CHECK(f.type == type && f.packetId == packetId && f.dataLength == dataLength);
    FUZZ_CHECK(f.data == out.get() + kEnvelopeHeaderSize);
    FUZZ_CHECK(dataLength == 0 || std::memcmp(f.data, data, dataLength) == 0);
    // A usable name comes back; one over the limit is sent as an empty name.
    if (nameLength >= 0)
        FUZZ_CHECK(std::strcmp(f.srcName, name.get()) == 0);
    else
        FUZZ_CHECK(f.srcName[0] == 0);
    // The bytes behind the name's terminator are zero on the wire.
    for (uint32_t i = uint32_t(nameLength > 0 ? nameLength : 0); i < kNameField; ++i) FUZZ_CHECK(out[4 + i] == 0);
}

void CheckSize(FuzzInput& in) {
    const uint32_t d = in.U32();
    uint32_t size = 0;
    const bool ok = EnvelopeSize(d, &size);
    FUZZ_CHECK(ok == (uint64_t(d) + kEnvelopeHeaderSize <= UINT32_MAX));
    if (ok) FUZZ_CHECK(size == d + kEnvelopeHeaderSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckParse(data, size);
    FuzzInput in(data, size);
    CheckSize(in);
    CheckRoundTrip(in);
    FUZZ_CHECK(NameLength(nullptr) == -1);
    return 0;
}
