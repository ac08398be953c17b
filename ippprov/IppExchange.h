// One IPP request over HTTP: connect, post the request (and document), read
// and parse the answer, all within the request's limits.
#pragma once
#include "IppReplies.h"
#include "Net.h"

#include <atomic>
#include <vector>

namespace kqipp {

ExchangeOutcome Exchange(const PrinterUri& uri, const std::vector<uint8_t>& request, const uint8_t* document,
                         size_t documentLength, uint32_t ippRequestId, const Limits& limits,
                         const std::atomic<bool>& cancel, Response* response);

// Whether a connection to the printer can be made within connectMs.
NetOutcome Probe(const PrinterUri& uri, uint32_t connectMs, const std::atomic<bool>& cancel);

}  // namespace kqipp
