/*
 * Runs one IPP request as one HTTP POST on a connection of its own and sorts the result into
 * layers: network, HTTP, then IPP. Exchange fills the outcome only as far as the request got, so a
 * caller must check the layers in that order. Probe stops after opening the connection.
 */
#include "IppExchange.h"

#include "Connection.h"

namespace kqipp {

ExchangeOutcome Exchange(const PrinterUri& uri, const PinList& pins, const std::vector<uint8_t>& request,
                         const uint8_t* document, size_t documentLength, uint32_t ippRequestId, const Limits& limits,
                         const std::atomic<bool>& cancel, Response* response) {
    ExchangeOutcome o;
    *response = Response();
    // Declared before the connection, so it is destroyed after it and the socket closes while
    // Winsock is still up.
    WinsockSession winsock;
    if (!winsock.Ok()) {
        o.net = NetOutcome::Refused;
        return o;
    }
    const Deadline deadline(limits.requestMs);
    Connection c;
    o.net = c.Open(uri, pins, limits, deadline, cancel);
    if (o.net != NetOutcome::Ok) {
        o.detail = c.Detail();
        return o;
    }

    const std::string head = BuildPostHead(uri.HostHeader(), uri.path, request.size() + documentLength);
    // Head and attributes share one buffer and one send; the document follows from the caller's
    // memory without being copied into it.
    std::vector<uint8_t> first(head.begin(), head.end());
    first.insert(first.end(), request.begin(), request.end());
    NetOutcome sent = c.Send(first.data(), first.size(), limits.ioMs, deadline, cancel);
    if (sent == NetOutcome::Ok && documentLength) sent = c.Send(document, documentLength, limits.ioMs, deadline, cancel);
    if (sent == NetOutcome::Cancelled || sent == NetOutcome::IoTimeout) {
        o.net = sent;
        o.detail = c.Detail();
        return o;
    }

    // A printer may answer and close before it has taken the whole document.
    ResponseReader reader(kMaxResponseBody);
    NetOutcome received = c.Receive(&reader, limits.ioMs, deadline, cancel);
    // The send failure is the earlier cause, so it is reported in place of what the receive
    // returned, unless a whole answer arrived.
    if (sent != NetOutcome::Ok && !reader.Done()) {
        o.net = sent;
        o.detail = c.Detail();
        return o;
    }
    if (received != NetOutcome::Ok && !reader.Done()) {
        o.net = received;
        o.detail = c.Detail();
        return o;
    }
    o.httpDone = reader.Done();
    o.httpError = reader.Error();
    o.httpStatus = reader.Status();
    if (!o.httpDone || o.httpStatus != 200) return o;
    // What the printer sends beyond the requested attributes is not kept.
    const AttributeFilter asked = AttributeFilter::OfRequest(request);
    o.parse = ParseResponse(reader.Body().data(), reader.Body().size(), response, &asked);
    o.ippStatus = response->status;
    o.requestIdMatches = response->requestId == ippRequestId;
    return o;
}

NetOutcome Probe(const PrinterUri& uri, const PinList& pins, uint32_t connectMs, const std::atomic<bool>& cancel,
                 std::string* detail) {
    detail->clear();
    WinsockSession winsock;
    if (!winsock.Ok()) return NetOutcome::Refused;
    Limits limits;
    limits.connectMs = connectMs;
    // Connect and TLS handshake may each take connectMs, so 2000 gives 4000 for both.
    limits.requestMs = 2 * connectMs;
    Connection c;
    NetOutcome r = c.Open(uri, pins, limits, Deadline(limits.requestMs), cancel);
    *detail = c.Detail();
    return r;
}

}  // namespace kqipp
