// Every line the IPP provider writes to the debugger and the trace, with the
// tag that KQIPP_TRACE puts in front of each. Readers of a trace look for these.
#pragma once

namespace kqipp::texts {

constexpr char kTag[] = "[KQPIPP] ";

constexpr char kMappingFile[] = "mapping file: %s";
constexpr char kConnectInfo[] = "GetConnectInfo %s: %s";
constexpr char kRequestAddress[] = "request %u: address %s";
constexpr char kRequestTooMany[] = "request %u refused: %u outstanding";
constexpr char kRequestNoWorker[] = "request %u refused: no worker thread";
constexpr char kReplyNoMemory[] = "reply %u lost: no memory";
// The cause of a failed request (FailureText in IppReplies.h), for instance
// "request 7 failed: Print-Job ipp://host:631/printers/q: HTTP 200, IPP 0x0506
// server-error-not-accepting-jobs, "Destination is not accepting jobs.""
constexpr char kRequestFailed[] = "request %u failed: %s";

}  // namespace kqipp::texts
