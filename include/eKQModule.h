// The module protocol of the "LocalDevice" communication device, for authors
// of client modules: the message envelope, the five commands and their
// request data, the answers (response, refusal, notification) and the result
// codes, with small builders and a decoder that never read or write outside
// the buffers they are given.
//
// Every message is one envelope written into the receiving communicator's
// mailbox "KQReceiver@<name>". All integers are 32-bit little-endian; texts
// are zero-terminated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ekq {

// ---------------------------------------------------------------- names

constexpr char kDeviceName[] = "LocalDevice";  // communicator to send requests to
constexpr size_t kMaxCommName = 31;            // communicator names, without terminator
constexpr size_t kCommNameField = 32;          // a name's bytes in an envelope, terminator included

// ---------------------------------------------------------------- mailbox
//
// A communicator named N receives in the mailbox with the base name
// "KQReceiver@N": the mutex "Mutex_" + base, the manual-reset event
// "Event_" + base (signalled while records wait) and the paging-file
// segment named base, each with "Global\" in front on systems with session
// namespaces. Every sender opens, writes and closes it per message.
//
// Segment: a 12-byte header, then records of an 8-byte header and the
// payload (one envelope). A record lies behind the newest one or, when that
// would pass the end, at offset 12. Offsets count from the segment's start.
constexpr char kReceiverPrefix[] = "KQReceiver@";
constexpr char kMutexPrefix[] = "Mutex_";
constexpr char kEventPrefix[] = "Event_";

constexpr uint32_t kSegmentSizeField = 0;  // total bytes of the segment, written once by its creator
constexpr uint32_t kHeadOffsetField = 4;   // the oldest unread record; 0 when empty
constexpr uint32_t kTailOffsetField = 8;   // the newest record; 0 when empty
constexpr uint32_t kSegmentHeaderSize = 12;
constexpr uint32_t kRecordLengthField = 0;  // payload bytes
constexpr uint32_t kRecordNextField = 4;    // the next newer record; 0 for the newest
constexpr uint32_t kRecordHeaderSize = 8;
// A mailbox for N payload bytes has a segment of N + 20: one record of N fits it empty.
constexpr uint32_t kMailboxOverhead = kSegmentHeaderSize + kRecordHeaderSize;

// ---------------------------------------------------------------- envelope

// 44 bytes in front of the data of every message.
struct EnvelopeHeader {
    uint32_t type;        // message type
    char srcName[kCommNameField];  // sending communicator, zero-terminated; answers go here
    uint32_t packetId;    // chosen by the module for a request, echoed in its answers
    uint32_t dataLength;  // bytes of data that follow
};
static_assert(sizeof(EnvelopeHeader) == 44, "wire layout");
constexpr size_t kEnvelopeHeaderSize = 44;
constexpr size_t kEnvelopeTypeOffset = 0;
constexpr size_t kEnvelopeSrcNameOffset = 4;
constexpr size_t kEnvelopePacketIdOffset = 36;
constexpr size_t kEnvelopeDataLengthOffset = 40;

// Message types. The device does not look at the type of a request.
constexpr uint32_t MSG_REQUEST = 0;
constexpr uint32_t MSG_NOTIFICATION = 1;  // later result of a send
constexpr uint32_t MSG_RESPONSE = 3;      // answer to a request (also the short-data refusal)

// ---------------------------------------------------------------- commands

// The first word of every request's data.
constexpr uint32_t CMD_RSLVNAME = 0x10020003u;     // resolve a composite printer name
constexpr uint32_t CMD_DEVICEID = 0x10030001u;     // read the printer's device id
constexpr uint32_t CMD_CHANNELINFO = 0x10030002u;  // read the printer's channel list
constexpr uint32_t CMD_STATUS = 0x10030003u;       // read the printer's status
constexpr uint32_t CMD_SEND = 0x10030004u;         // send data to the printer

// First word of a notification's data.
constexpr uint32_t NOTIFY_SEND_RESULT = 0x20030001u;

// Request data, per command (offsets into the data after the envelope).
//
// CMD_RSLVNAME:   0 command, 4 resolveMode, 8 unused, 12 composite name
// CMD_DEVICEID:   0 command, 4 printer name
// CMD_CHANNELINFO:0 command, 4 printer name
// CMD_STATUS:     0 command, 4 status argument, 8 printer name
// CMD_SEND:       0 command, 4 sendId, 8 send argument, 12 N, 16 N payload
//                 bytes, 16 + N printer name
constexpr size_t kCommandOffset = 0;
constexpr size_t kRequestMinLength = 5;  // shorter requests get the 4-byte refusal

constexpr size_t kResolveModeOffset = 4;
constexpr size_t kResolveUnusedOffset = 8;  // written as 0, not read
constexpr size_t kResolveNameOffset = 12;
constexpr size_t kResolveMinLength = 14;
constexpr uint32_t RESOLVE_NAME_ONLY = 1;        // no connection query
constexpr uint32_t RESOLVE_AND_CONNECT = 0;      // any value but 1

constexpr size_t kPrinterNameOffset = 4;  // device id and channel info

constexpr size_t kStatusArgumentOffset = 4;
constexpr size_t kStatusNameOffset = 8;
constexpr size_t kStatusMinLength = 10;

constexpr size_t kSendIdOffset = 4;
constexpr size_t kSendArgumentOffset = 8;
constexpr size_t kSendLengthOffset = 12;
constexpr size_t kSendPayloadOffset = 16;
constexpr size_t kSendMinLength = 19;

constexpr size_t kMaxPrinterName = 255;    // characters, without terminator
constexpr size_t kMaxCompositeName = 511;  // characters, without terminator

// Composite printer name: prefix, decimal count (1 to 4 digits), ':',
// <count> characters of an embedded name, one separator, the printer name.
// The prefix compares without regard to letter case.
constexpr char kCompositePrefix[] = "\\\\\\WITH_DODEVI\\";
constexpr size_t kCompositePrefixLength = 15;
constexpr size_t kMaxCountDigits = 4;
static_assert(sizeof(kCompositePrefix) == kCompositePrefixLength + 1, "three backslashes, word, backslash");

// ---------------------------------------------------------------- answers

// Response (MSG_RESPONSE): 0 command, 4 returnCode, 8 result bytes (only when
// returnCode >= 0). Refusal of a request with fewer than 5 bytes of data
// (MSG_RESPONSE): exactly 4 bytes, the value RC_DATA_TOO_SHORT.
// Notification (MSG_NOTIFICATION): 0 NOTIFY_SEND_RESULT, 4 returnCode,
// 8 sendId, 12 result bytes.
constexpr size_t kResponseHeaderSize = 8;
constexpr size_t kRefusalSize = 4;
constexpr size_t kNotificationHeaderSize = 12;
constexpr size_t kAnswerCommandOffset = 0;     // response: the request's command word
constexpr size_t kAnswerCodeOffset = 4;        // response and notification: returnCode
constexpr size_t kNotificationSendIdOffset = 8;

// One entry of a channel-info answer; the answer's returnCode is the count.
struct ChannelEntry {
    uint32_t channel;
    uint32_t mode;
    uint32_t extra;
};
static_assert(sizeof(ChannelEntry) == 12, "wire layout");

// ---------------------------------------------------------------- result codes

// Signed 32-bit: 0 or positive is success (a resolve answers 0, a channel
// list its count, a send the provider's acceptance value), negative failure.
constexpr uint32_t RC_OK = 0;
constexpr uint32_t RC_NOT_SUPPORTED = 0xF0000001u;       // unknown command code
constexpr uint32_t RC_DATA_TOO_SHORT = 0xF0000002u;      // request data too short or malformed
constexpr uint32_t RC_INVALID_PRINTER = 0xFF010002u;     // invalid or unknown printer (provider -1, -14)
constexpr uint32_t RC_PRINTER_ERROR = 0xFF010003u;       // provider -3
constexpr uint32_t RC_NO_CONNECT_INFO = 0xFF020001u;     // connection info not obtained (provider -2)
constexpr uint32_t RC_PORT_ERROR = 0xFF030001u;          // provider -9, -13, -15
constexpr uint32_t RC_PORT_ERROR_2 = 0xFF030002u;        // provider -10, -12
constexpr uint32_t RC_PROVIDER_ERROR = 0xF0010001u;      // provider -4, -5, -7, -11, below -15
constexpr uint32_t RC_PROVIDER_ERROR_8 = 0xF0010002u;    // provider -8
constexpr uint32_t RC_PROVIDER_CANCELLED = 0xF0010004u;  // provider -6

inline bool Succeeded(uint32_t code) { return static_cast<int32_t>(code) >= 0; }

// Name of a failure code, or null for success and for codes not listed.
inline const char* ResultName(uint32_t code) {
    switch (code) {
    case RC_NOT_SUPPORTED: return "NOT_SUPPORTED";
    case RC_DATA_TOO_SHORT: return "DATA_TOO_SHORT";
    case RC_INVALID_PRINTER: return "INVALID_PRINTER";
    case RC_PRINTER_ERROR: return "PRINTER_ERROR";
    case RC_NO_CONNECT_INFO: return "NO_CONNECT_INFO";
    case RC_PORT_ERROR: return "PORT_ERROR";
    case RC_PORT_ERROR_2: return "PORT_ERROR_2";
    case RC_PROVIDER_ERROR: return "PROVIDER_ERROR";
    case RC_PROVIDER_ERROR_8: return "PROVIDER_ERROR_8";
    case RC_PROVIDER_CANCELLED: return "PROVIDER_CANCELLED";
    default: return nullptr;
    }
}

inline const char* CommandName(uint32_t command) {
    switch (command) {
    case CMD_RSLVNAME: return "EKQCMD_RSLVNAME";
    case CMD_DEVICEID: return "EKQCMD_DEVICEID";
    case CMD_CHANNELINFO: return "EKQCMD_CHANNELINFO";
    case CMD_STATUS: return "EKQCMD_STATUS";
    case CMD_SEND: return "EKQCMD_SEND";
    default: return nullptr;
    }
}

// ---------------------------------------------------------------- byte helpers

inline void PutU32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline uint32_t GetU32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// ---------------------------------------------------------------- builders
//
// Each builder writes request data into out (capacity bytes) and returns the
// number of bytes written, or 0 when a text is null or over its limit or the
// data does not fit. Pass out = null and capacity 0 to learn the size only.

namespace detail {
inline size_t BoundedLength(const char* text, size_t limit) {
    if (!text) return limit + 1;
    size_t n = 0;
    while (n <= limit && text[n]) ++n;
    return n;
}
}  // namespace detail

// Composite name: prefix, count, ':', embedded name, separator, printer name.
// Writes the text with its terminator; returns its length without it, or 0
// when it would not fit in capacity or exceed kMaxCompositeName.
inline size_t BuildComposite(char* out, size_t capacity, const char* embedded, const char* printer,
                             char separator = '\\') {
    size_t e = detail::BoundedLength(embedded, 9999);
    size_t p = detail::BoundedLength(printer, kMaxPrinterName);
    if (e > 9999 || p > kMaxPrinterName || separator == '\0') return 0;
    char digits[4];
    size_t d = e >= 1000 ? 4 : e >= 100 ? 3 : e >= 10 ? 2 : 1;
    for (size_t i = d, v = e; i-- > 0; v /= 10) digits[i] = static_cast<char>('0' + v % 10);
    size_t length = kCompositePrefixLength + d + 1 + e + 1 + p;
    if (length > kMaxCompositeName || !out || capacity < length + 1) return 0;
    char* w = out;
    std::memcpy(w, kCompositePrefix, kCompositePrefixLength);
    w += kCompositePrefixLength;
    std::memcpy(w, digits, d);
    w += d;
    *w++ = ':';
    std::memcpy(w, embedded, e);
    w += e;
    *w++ = separator;
    std::memcpy(w, printer, p);
    w[p] = '\0';
    return length;
}

inline size_t BuildResolve(unsigned char* out, size_t capacity, uint32_t resolveMode, const char* composite) {
    size_t c = detail::BoundedLength(composite, kMaxCompositeName);
    if (c > kMaxCompositeName) return 0;
    size_t needed = kResolveNameOffset + c + 1;
    if (!out) return needed;
    if (capacity < needed) return 0;
    PutU32(out + kCommandOffset, CMD_RSLVNAME);
    PutU32(out + kResolveModeOffset, resolveMode);
    PutU32(out + kResolveUnusedOffset, 0);
    std::memcpy(out + kResolveNameOffset, composite, c + 1);
    return needed;
}

// Device id and channel info share their layout.
inline size_t BuildNameRequest(unsigned char* out, size_t capacity, uint32_t command, const char* printer) {
    size_t p = detail::BoundedLength(printer, kMaxPrinterName);
    if (p > kMaxPrinterName) return 0;
    size_t needed = kPrinterNameOffset + p + 1;
    if (!out) return needed;
    if (capacity < needed) return 0;
    PutU32(out + kCommandOffset, command);
    std::memcpy(out + kPrinterNameOffset, printer, p + 1);
    return needed;
}

inline size_t BuildDeviceId(unsigned char* out, size_t capacity, const char* printer) {
    return BuildNameRequest(out, capacity, CMD_DEVICEID, printer);
}

inline size_t BuildChannelInfo(unsigned char* out, size_t capacity, const char* printer) {
    return BuildNameRequest(out, capacity, CMD_CHANNELINFO, printer);
}

inline size_t BuildStatus(unsigned char* out, size_t capacity, uint32_t argument, const char* printer) {
    size_t p = detail::BoundedLength(printer, kMaxPrinterName);
    if (p > kMaxPrinterName) return 0;
    size_t needed = kStatusNameOffset + p + 1;
    if (!out) return needed;
    if (capacity < needed) return 0;
    PutU32(out + kCommandOffset, CMD_STATUS);
    PutU32(out + kStatusArgumentOffset, argument);
    std::memcpy(out + kStatusNameOffset, printer, p + 1);
    return needed;
}

// payloadLength must be 1 to 0x7FFFFFFF.
inline size_t BuildSend(unsigned char* out, size_t capacity, uint32_t sendId, uint32_t argument,
                        const void* payload, size_t payloadLength, const char* printer) {
    size_t p = detail::BoundedLength(printer, kMaxPrinterName);
    if (p > kMaxPrinterName || !payload || payloadLength == 0 || payloadLength > 0x7FFFFFFFu - 1024) return 0;
    size_t needed = kSendPayloadOffset + payloadLength + p + 1;
    if (!out) return needed;
    if (capacity < needed) return 0;
    PutU32(out + kCommandOffset, CMD_SEND);
    PutU32(out + kSendIdOffset, sendId);
    PutU32(out + kSendArgumentOffset, argument);
    PutU32(out + kSendLengthOffset, static_cast<uint32_t>(payloadLength));
    std::memcpy(out + kSendPayloadOffset, payload, payloadLength);
    std::memcpy(out + kSendPayloadOffset + payloadLength, printer, p + 1);
    return needed;
}

// ---------------------------------------------------------------- decoder

enum class AnswerKind { Invalid, Response, Refusal, Notification };

struct Answer {
    AnswerKind kind = AnswerKind::Invalid;
    uint32_t commandType = 0;  // responses only
    uint32_t returnCode = 0;   // signed on the wire; see Succeeded()
    uint32_t sendId = 0;       // notifications only
    const unsigned char* result = nullptr;  // points into the given data
    size_t resultLength = 0;
};

// Decodes the data of a message from the device by its envelope type.
inline Answer DecodeAnswer(uint32_t type, const unsigned char* data, size_t length) {
    Answer a;
    if (!data) return a;
    if (type == MSG_RESPONSE) {
        if (length == kRefusalSize) {
            a.kind = AnswerKind::Refusal;
            a.returnCode = GetU32(data);
        } else if (length >= kResponseHeaderSize) {
            a.kind = AnswerKind::Response;
            a.commandType = GetU32(data + kAnswerCommandOffset);
            a.returnCode = GetU32(data + kAnswerCodeOffset);
            a.resultLength = length - kResponseHeaderSize;
            a.result = a.resultLength ? data + kResponseHeaderSize : nullptr;
        }
    } else if (type == MSG_NOTIFICATION) {
        if (length >= kNotificationHeaderSize && GetU32(data + kAnswerCommandOffset) == NOTIFY_SEND_RESULT) {
            a.kind = AnswerKind::Notification;
            a.returnCode = GetU32(data + kAnswerCodeOffset);
            a.sendId = GetU32(data + kNotificationSendIdOffset);
            a.resultLength = length - kNotificationHeaderSize;
            a.result = a.resultLength ? data + kNotificationHeaderSize : nullptr;
        }
    }
    return a;
}

// Channel entry i of a channel-info response's result (i < resultLength / 12).
inline ChannelEntry ChannelAt(const unsigned char* result, size_t i) {
    const unsigned char* p = result + i * sizeof(ChannelEntry);
    return ChannelEntry{GetU32(p), GetU32(p + 4), GetU32(p + 8)};
}

}  // namespace ekq
