// What a printer sends in place of TLS records, as the provider checks it
// before SChannel sees it: the scan stays inside the bytes, every record it
// counts as whole has a valid header and lies inside them, and a prefix of a
// well-framed stream is never refused. The same bytes read as a pin text
// parse only to a fingerprint that prints and parses back to itself.
//
// Input: byte 0 picks where the prefix ends; the rest is the stream. Buffers
// are exact heap blocks for AddressSanitizer.
#include <cstring>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "TlsRecords.h"
#include "TlsTrust.h"

using namespace kqipp;

namespace {

RecordScan ScanExact(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(exact.get(), data, size);
    return ScanRecords(size ? exact.get() : nullptr, size);
}

void CheckWholeRecords(const uint8_t* data, const RecordScan& s) {
    size_t at = 0, records = 0;
    while (at < s.complete) {
        FUZZ_CHECK(s.complete - at >= kRecordHeader);
        const uint8_t* p = data + at;
        FUZZ_CHECK(p[0] >= kRecordChangeCipherSpec && p[0] <= kRecordApplicationData);
        FUZZ_CHECK(p[1] == 3 && p[2] <= 4);
        const size_t body = static_cast<size_t>(p[3]) << 8 | p[4];
        FUZZ_CHECK(body <= kMaxRecordBody);
        FUZZ_CHECK(body > 0 || p[0] == kRecordApplicationData);
        at += kRecordHeader + body;
        ++records;
    }
    FUZZ_CHECK(at == s.complete);
    FUZZ_CHECK(records == s.records);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const size_t cut = in.U8();
    size_t n = 0;
    const uint8_t* stream = in.Take(in.Left(), &n);

    RecordScan whole = ScanExact(stream, n);
    FUZZ_CHECK(whole.complete <= n);
    CheckWholeRecords(stream, whole);
    if (whole.result == Framing::Ok && whole.wanted > 0) {
        FUZZ_CHECK(whole.wanted >= kRecordHeader && whole.wanted <= kMaxRecord);
        FUZZ_CHECK(whole.complete + whole.wanted > n);
    }
    if (whole.alert) FUZZ_CHECK(!AlertText(whole.alertDescription).empty());

    const size_t k = n ? cut % (n + 1) : 0;
    RecordScan prefix = ScanExact(stream, k);
    FUZZ_CHECK(prefix.complete <= whole.complete);
    if (whole.result == Framing::Ok) FUZZ_CHECK(prefix.result == Framing::Ok);

    Fingerprint f;
    if (ParseFingerprint(std::string(reinterpret_cast<const char*>(stream), n), &f)) {
        Fingerprint again{};
        FUZZ_CHECK(ParseFingerprint(FingerprintText(f), &again));
        FUZZ_CHECK(again == f);
    }
    return 0;
}
