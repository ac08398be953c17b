// One IPP request over HTTP (over TLS for https:// and ipps://) on a
// connection of its own: connect, post the request (and document), read and
// parse the answer, all within the request's limits. The provider's own
// requests go through a PrinterLink, which keeps connections.
#pragma once
#include "IppReplies.h"
#include "Net.h"
#include "TlsTrust.h"

#include <atomic>
#include <vector>

namespace kqipp {

// pins: certificates trusted for a TLS URL whatever their chain says.
ExchangeOutcome Exchange(const PrinterUri& uri, const PinList& pins, const std::vector<uint8_t>& request,
                         const uint8_t* document, size_t documentLength, uint32_t ippRequestId, const Limits& limits,
                         const std::atomic<bool>& cancel, Response* response);

// Whether a connection to the printer can be made within connectMs, and for
// a TLS URL a trusted session within connectMs more; *detail says why not.
NetOutcome Probe(const PrinterUri& uri, const PinList& pins, uint32_t connectMs, const std::atomic<bool>& cancel,
                 std::string* detail);

}  // namespace kqipp
