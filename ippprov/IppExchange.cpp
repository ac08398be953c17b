#include "IppExchange.h"

namespace kqipp {

ExchangeOutcome Exchange(const PrinterUri& uri, const std::vector<uint8_t>& request, const uint8_t* document,
                         size_t documentLength, uint32_t ippRequestId, const Limits& limits,
                         const std::atomic<bool>& cancel, Response* response) {
    ExchangeOutcome o;
    *response = Response();
    WinsockSession winsock;
    if (!winsock.Ok()) {
        o.net = NetOutcome::Refused;
        return o;
    }
    const Deadline deadline(limits.requestMs);
    UniqueSocket s;
    o.net = Connect(uri, limits.connectMs, deadline, cancel, &s);
    if (o.net != NetOutcome::Ok) return o;

    const std::string head = BuildPostHead(uri.HostHeader(), uri.path, request.size() + documentLength);
    std::vector<uint8_t> first(head.begin(), head.end());
    first.insert(first.end(), request.begin(), request.end());
    NetOutcome sent = SendAll(s.Get(), first.data(), first.size(), limits.ioMs, deadline, cancel);
    if (sent == NetOutcome::Ok && documentLength)
        sent = SendAll(s.Get(), document, documentLength, limits.ioMs, deadline, cancel);
    if (sent == NetOutcome::Cancelled || sent == NetOutcome::IoTimeout) {
        o.net = sent;
        return o;
    }

    // A printer may answer and close before it has taken the whole document.
    ResponseReader reader(kMaxResponseBody);
    NetOutcome received = ReceiveResponse(s.Get(), &reader, limits.ioMs, deadline, cancel);
    if (sent != NetOutcome::Ok && !reader.Done()) {
        o.net = sent;
        return o;
    }
    if (received != NetOutcome::Ok && !reader.Done()) {
        o.net = received;
        return o;
    }
    o.httpDone = reader.Done();
    o.httpError = reader.Error();
    o.httpStatus = reader.Status();
    if (!o.httpDone || o.httpStatus != 200) return o;
    o.parse = ParseResponse(reader.Body().data(), reader.Body().size(), response);
    o.ippStatus = response->status;
    o.requestIdMatches = response->requestId == ippRequestId;
    return o;
}

NetOutcome Probe(const PrinterUri& uri, uint32_t connectMs, const std::atomic<bool>& cancel) {
    WinsockSession winsock;
    if (!winsock.Ok()) return NetOutcome::Refused;
    UniqueSocket s;
    return Connect(uri, connectMs, Deadline(connectMs), cancel, &s);
}

}  // namespace kqipp
