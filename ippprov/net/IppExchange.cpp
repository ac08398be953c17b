/*
 * Makes a one-off request through a PrinterLink that lives only for the call, and tests
 * reachability with a Connection that is closed on return. Neither leaves a connection for later
 * use.
 */
#include "IppExchange.h"

#include "Connection.h"
#include "PrinterLink.h"

namespace kqipp {

ExchangeOutcome Exchange(const PrinterUri& uri, const PinList& pins, const std::vector<uint8_t>& request,
                         const uint8_t* document, size_t documentLength, uint32_t ippRequestId, const Limits& limits,
                         const std::atomic<bool>& cancel, Response* response) {
    PrinterLink link(uri, pins);
    IppCall call;
    // The request is already encoded, so the string handed to the builder is ignored and each call
    // returns a copy.
    call.build = [&request](const std::string&) { return request; };
    call.document = document;
    call.documentLength = documentLength;
    call.ippRequestId = ippRequestId;
    return link.Call(call, limits, Deadline(limits.requestMs), 0, cancel, response);
}

NetOutcome Probe(const PrinterUri& uri, const PinList& pins, uint32_t connectMs, const std::atomic<bool>& cancel,
                 std::string* detail) {
    detail->clear();
    Limits limits;
    limits.connectMs = connectMs;
    // Room for the TCP connect and the TLS handshake, each limited to connectMs: 3000 gives 6000
    // in all.
    limits.requestMs = 2 * connectMs;
    Connection c;
    NetOutcome r = c.Open(uri, pins, limits, Deadline(limits.requestMs), cancel);
    *detail = c.Detail();
    return r;
}

}  // namespace kqipp
