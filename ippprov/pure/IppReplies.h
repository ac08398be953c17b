// What the provider makes of a printer's answer: the requests it sends, the
// reply bytes (device id, status text, job reply; formats in KQPIPP.h) and
// the provider result of an exchange. No Windows headers.
#pragma once
#include "HttpReader.h"
#include "IppWire.h"
#include "Requester.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kqipp {

constexpr size_t kMaxResponseBody = 1024 * 1024;

// The start of every request to a printer: the operation group with
// charset, the requester's language, printer-uri and requesting-user-name.
RequestWriter OperationRequest(uint16_t operation, uint32_t ippRequestId, const std::string& printerUri,
                               const Requester& who);
std::vector<uint8_t> DeviceIdRequest(const std::string& printerUri, uint32_t ippRequestId, const Requester& who);
std::vector<uint8_t> StatusRequest(const std::string& printerUri, uint32_t ippRequestId, const Requester& who);
// The attributes of a Print-Job; the document follows them.
std::vector<uint8_t> PrintJobRequest(const std::string& printerUri, uint32_t ippRequestId, const Requester& who,
                                     const std::string& format, const std::string& jobName);
// What a printer says about taking jobs, asked before its first Print-Job.
std::vector<uint8_t> JobFactsRequest(const std::string& printerUri, uint32_t ippRequestId, const Requester& who);
// Get-Job-Attributes for the state of a job the printer took.
std::vector<uint8_t> JobStateRequest(const std::string& printerUri, uint32_t ippRequestId, const Requester& who,
                                     int32_t jobId);

std::string DeviceIdText(const Response& r);
std::string StatusText(const Response& r);

// Appends key=value; with the value escaped and cut as KQPIPP.h describes.
void AppendPair(std::string& out, const std::string& key, const std::string& value);
// Appends value so escaped and cut; inList: ',' escaped too (one of a list).
void AppendEscaped(std::string& out, const std::string& value, bool inList = false);

enum class NetOutcome {
    Ok,
    NoAddress,       // the host name did not resolve
    Refused,         // no connection: refused or unreachable
    ConnectTimeout,
    IoTimeout,       // connected, then a wait or the whole request ran out
    Broken,          // connected, then the connection failed
    Cancelled,
    TlsFailed,       // connected, but no TLS session: handshake failed, timed out or too old a protocol
    Untrusted,       // TLS session, but the certificate is neither chained to a trusted root nor pinned
};

struct ExchangeOutcome {
    NetOutcome net = NetOutcome::Ok;
    bool httpDone = false;  // a whole HTTP response was read
    HttpError httpError = HttpError::None;
    int httpStatus = 0;
    ParseResult parse = ParseResult::Truncated;
    uint16_t ippStatus = 0;
    bool requestIdMatches = false;
    bool sentAll = false;  // the whole request and document went out
    std::string detail;    // what the TLS layer found wrong, or what was done on the way, for the trace
};

// The provider interface's "cancelled" (KQP_E_CANCELLED), whose header holds
// 32-bit function pointers and so builds for Windows only.
constexpr int32_t kCancelledResult = -6;

// 0 when the printer answered successfully, else a provider result
// (KQPIPP.h); kCancelledResult for cancelled work, which is never delivered.
int32_t ProviderResult(const ExchangeOutcome& o);
// A short text of what went wrong, for the trace.
std::string DescribeOutcome(const ExchangeOutcome& o);

// The status-message of an answer's operation group, or "".
std::string StatusMessage(const Response& r);
// The cause of a failed request, for the trace: operation, printer, and as
// far as the answer went the HTTP status, the IPP status (with its name and
// the printer's message) or what the parser found wrong.
std::string FailureText(uint16_t operation, const std::string& printerUri, const ExchangeOutcome& o,
                        const std::string& statusMessage);

}  // namespace kqipp
