// Every line the IPP provider writes to the debugger, with the tag that
// Trace puts in front of each. Readers of a debug log look for these.
#pragma once

namespace ipptext {

constexpr char kTag[] = "[KQPIPP] ";

constexpr char kMappingFile[] = "mapping file: %s";
constexpr char kConnectInfo[] = "GetConnectInfo %s: %s";
constexpr char kRequestAddress[] = "request %u: address %s";
constexpr char kRequestTooMany[] = "request %u refused: %u outstanding";
constexpr char kRequestNoWorker[] = "request %u refused: no worker thread";
constexpr char kReplyNoMemory[] = "reply %u lost: no memory";
constexpr char kRequestOutcome[] = "request %u to %s, %s: %s";

}  // namespace ipptext
