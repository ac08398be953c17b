/*
 * Walks the record headers at the start of a buffer without decrypting anything, and reports the
 * whole records, the first unfinished one and the first bad header. ScanRecords keeps no state
 * between calls, so a caller that has received more bytes scans its buffer again from the start.
 * The two text functions put its findings into words.
 */
#include "TlsRecords.h"

namespace kqipp {

namespace {

const char kHttp[] = "HTTP/";
constexpr size_t kHttpLength = sizeof kHttp - 1;

bool KnownType(uint8_t t) { return t >= kRecordChangeCipherSpec && t <= kRecordApplicationData; }

// True while the bytes could still become "HTTP/".
bool HttpPrefix(const uint8_t* data, size_t size) {
    // A short buffer that matches so far counts as well: "HT" gives true, and the caller then
    // waits for five bytes.
    for (size_t i = 0; i < size && i < kHttpLength; ++i)
        if (data[i] != static_cast<uint8_t>(kHttp[i])) return false;
    return true;
}

}  // namespace

const char* FramingText(Framing f) {
    switch (f) {
    case Framing::Ok: return "ok";
    case Framing::NotTls: return "not TLS";
    case Framing::PlainHttp: return "a plain HTTP answer, not TLS";
    case Framing::BadVersion: return "a record of an unknown protocol version";
    case Framing::TooLong: return "a record longer than TLS allows";
    case Framing::Empty: return "an empty record";
    }
    return "?";
}

RecordScan ScanRecords(const uint8_t* data, size_t size) {
    RecordScan scan;
    size_t at = 0;
    while (data && at < size) {
        const uint8_t* p = data + at;
        const size_t left = size - at;
        if (!KnownType(p[0])) {
            // 'H' is 0x48, outside the record types 20 to 23, so an HTTP answer cannot be mistaken
            // for a record.
            if (HttpPrefix(p, left)) {
                if (left < kHttpLength) {
                    scan.wanted = kHttpLength;
                    return scan;
                }
                scan.result = Framing::PlainHttp;
            } else {
                scan.result = Framing::NotTls;
            }
            return scan;
        }
        if (scan.records == 0) scan.firstType = p[0];
        // The version is tested as soon as its bytes are there, so a wrong peer is told apart
        // before a full header arrives. 3.0 to 3.4 pass.
        if (left >= 2 && p[1] != 3) {
            scan.result = Framing::BadVersion;
            return scan;
        }
        if (left >= 3 && p[2] > 4) {
            scan.result = Framing::BadVersion;
            return scan;
        }
        if (left < kRecordHeader) {
            scan.wanted = kRecordHeader;
            return scan;
        }
        // The length is big-endian: bytes 01 02 announce a body of 258.
        const size_t body = static_cast<size_t>(p[3]) << 8 | p[4];
        if (body > kMaxRecordBody) {
            scan.result = Framing::TooLong;
            return scan;
        }
        if (body == 0 && p[0] != kRecordApplicationData) {
            scan.result = Framing::Empty;
            return scan;
        }
        // left is at least kRecordHeader here, so the subtraction cannot wrap. wanted counts from
        // the start of this record, not from data.
        if (left - kRecordHeader < body) {
            scan.wanted = kRecordHeader + body;
            return scan;
        }
        // The whole body is known to be present, so p[5] and p[6] are within the buffer.
        if (p[0] == kRecordAlert && body == 2 && !scan.alert) {
            scan.alert = true;
            scan.alertLevel = p[5];
            scan.alertDescription = p[6];
        }
        // Advances past whole records only, so the counts stay valid when a later header turns out
        // bad.
        at += kRecordHeader + body;
        scan.complete = at;
        ++scan.records;
    }
    return scan;
}

std::string AlertText(uint8_t description) {
    static const struct {
        uint8_t code;
        const char* name;
    } kNames[] = {
        {0, "close_notify"},          {10, "unexpected_message"},     {20, "bad_record_mac"},
        {22, "record_overflow"},      {40, "handshake_failure"},      {42, "bad_certificate"},
        {43, "unsupported_certificate"}, {44, "certificate_revoked"}, {45, "certificate_expired"},
        {46, "certificate_unknown"},  {47, "illegal_parameter"},      {48, "unknown_ca"},
        {49, "access_denied"},        {50, "decode_error"},           {51, "decrypt_error"},
        {70, "protocol_version"},     {71, "insufficient_security"},  {80, "internal_error"},
        {86, "inappropriate_fallback"}, {90, "user_canceled"},        {100, "no_renegotiation"},
        {109, "missing_extension"},   {110, "unsupported_extension"}, {112, "unrecognized_name"},
        {116, "certificate_required"}, {120, "no_application_protocol"},
    };
    for (const auto& n : kNames)
        if (n.code == description) return std::string(n.name) + " (" + std::to_string(description) + ")";
    return "alert " + std::to_string(description);
}

}  // namespace kqipp
