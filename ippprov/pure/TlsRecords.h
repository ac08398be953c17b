// TLS record framing, checked on what a printer sends before SChannel sees
// it: a peer that does not speak TLS, or announces a record longer than TLS
// allows, is told apart at once instead of being waited for. No Windows
// headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kqipp {

constexpr size_t kRecordHeader = 5;
// The longest record body TLS 1.2 allows (2^14 plus expansion); TLS 1.3's
// limit is lower.
constexpr size_t kMaxRecordBody = 16384 + 2048;
constexpr size_t kMaxRecord = kRecordHeader + kMaxRecordBody;

constexpr uint8_t kRecordChangeCipherSpec = 20;
constexpr uint8_t kRecordAlert = 21;
constexpr uint8_t kRecordHandshake = 22;
constexpr uint8_t kRecordApplicationData = 23;

enum class Framing {
    Ok,
    NotTls,     // a byte that starts no record: another protocol, or garbage
    PlainHttp,  // an HTTP answer where TLS was expected
    BadVersion, // a record header with a version that is not SSL 3 / TLS
    TooLong,    // a record announced longer than kMaxRecordBody
    Empty,      // a handshake, alert or change-cipher-spec record without body
};

const char* FramingText(Framing f);

struct RecordScan {
    Framing result = Framing::Ok;
    size_t complete = 0;    // bytes of the whole records at the start
    size_t records = 0;     // how many
    uint8_t firstType = 0;  // type of the first record, 0 before a header is there
    size_t wanted = 0;      // bytes the first incomplete record needs in all, 0 when none is started
    // The first unencrypted alert among the whole records (a body of two
    // bytes, as alerts are before encryption starts).
    bool alert = false;
    uint8_t alertLevel = 0;
    uint8_t alertDescription = 0;
};

// Scans the records at the start of data; stops at the first bad header.
RecordScan ScanRecords(const uint8_t* data, size_t size);

// "handshake_failure (40)" and the like, for the trace.
std::string AlertText(uint8_t description);

}  // namespace kqipp
