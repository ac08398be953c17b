/*
 * Carries IPP requests to one printer over HTTP and pools the connections left open between them.
 * Call runs a loop: it takes a pooled connection for the target's origin or opens one, sends head,
 * request and document, and reads the answer; a redirect, a 426 or a broken pooled connection can
 * start another pass. Reusable connections go back through Keep, and CloseIdle drops those kept
 * too long. The pool, the credential and the TLS flag are shared between calls under m_lock, which
 * Call does not hold while it sends or receives.
 */
#include "PrinterLink.h"

#include "AsciiCase.h"

#include <new>

namespace kqipp {

namespace {

// 303 is left out: it asks for a GET, while Call repeats its POST. It goes back to the caller as a
// plain status.
bool IsRedirect(int status) { return status == 301 || status == 302 || status == 307 || status == 308; }

// Finds the letters anywhere in the value: "HTTP/2.0, tls/1.2" matches at index 10. With the bound
// written as i + 3, a value shorter than three characters skips the loop instead of wrapping below
// zero.
bool NamesTls(const std::string& upgrade) {
    for (size_t i = 0; i + 3 <= upgrade.size(); ++i)
        if (kq::EqualNoCase(std::string_view(upgrade).substr(i, 3), "tls")) return true;
    return false;
}

const char* RedirectProblem(RedirectResult r) {
    switch (r) {
    case RedirectResult::Ok: return "";
    case RedirectResult::NotUsable: return "a redirect to an unusable location";
    case RedirectResult::OtherHost: return "a redirect to another host, not followed";
    case RedirectResult::Downgrade: return "a redirect from TLS to plain HTTP, not followed";
    }
    return "";
}

}  // namespace

PrinterLink::PrinterLink(const PrinterUri& uri, const PinList& pins, const SecurityFunctionTableA* sspi)
    : m_uri(uri), m_pins(pins), m_sspi(sspi) {}

// Left to the compiler, members go in reverse order, the credential first. Clearing by hand drops
// the pooled connections before the link's hold on the credential.
PrinterLink::~PrinterLink() {
    m_kept.clear();
    m_credential.reset();
}

// With the path cleared, requests for different paths on one printer share their connections.
std::string PrinterLink::Origin(const PrinterUri& uri) {
    PrinterUri bare = uri;
    bare.path.clear();
    return bare.Key();
}

bool PrinterLink::TakeKept(const std::string& origin, uint32_t keepMs, Connection* out) {
    auto held = m_lock.Lock();
    const ULONGLONG now = GetTickCount64();
    // The most recently kept first: the one the printer is least likely to have closed.
    for (size_t i = m_kept.size(); i-- > 0;) {
        Kept& k = m_kept[i];
        if (k.origin != origin) continue;
        // With keepMs 5000, a connection kept for 4999 ms still fits and one kept for 5000 does
        // not. An unfit one leaves the pool too, and the search goes on to the next older.
        const bool fit = now - k.since < keepMs && k.connection.Quiet();
        Connection c = std::move(k.connection);
        m_kept.erase(m_kept.begin() + static_cast<std::ptrdiff_t>(i));
        if (fit) {
            *out = std::move(c);
            return true;
        }
    }
    return false;
}

void PrinterLink::Keep(Connection&& c, const std::string& origin) {
    // Declared outside the locked block, so the evicted connection closes after the lock is
    // released. New entries go to the back, so the front is the oldest.
    Connection oldest;
    {
        auto held = m_lock.Lock();
        if (m_kept.size() >= kMaxKept) {
            oldest = std::move(m_kept.front().connection);
            m_kept.erase(m_kept.begin());
        }
        try {
            m_kept.push_back(Kept{std::move(c), origin, GetTickCount64()});
        } catch (const std::bad_alloc&) {
            // Not kept: it closes here.
        }
    }
}

// Walks backwards so that erasing leaves the indexes still to visit unchanged. With keepMs 30000,
// an entry idle for 12000 ms makes *nextMs at most 18000; an empty pool gives UINT32_MAX.
size_t PrinterLink::CloseIdle(uint32_t keepMs, uint32_t* nextMs) {
    std::vector<Kept> closing;
    auto held = m_lock.Lock();
    const ULONGLONG now = GetTickCount64();
    uint32_t next = UINT32_MAX;
    for (size_t i = m_kept.size(); i-- > 0;) {
        const ULONGLONG idle = now - m_kept[i].since;
        if (idle >= keepMs || !m_kept[i].connection.Quiet()) {
            m_kept.erase(m_kept.begin() + static_cast<std::ptrdiff_t>(i));
        } else if (keepMs - idle < next) {
            next = static_cast<uint32_t>(keepMs - idle);
        }
    }
    if (nextMs) *nextMs = next;
    return m_kept.size();
}

std::shared_ptr<TlsCredential> PrinterLink::Credential() {
    auto held = m_lock.Lock();
    // A failed Acquire leaves m_credential empty: this caller gets null and the next one tries
    // again.
    if (!m_credential) {
        std::shared_ptr<TlsCredential> c(new (std::nothrow) TlsCredential(m_sspi));
        if (c && c->Acquire() == SEC_E_OK) m_credential = std::move(c);
    }
    return m_credential;
}

bool PrinterLink::WantsTls() {
    auto held = m_lock.Lock();
    return m_wantsTls;
}

ExchangeOutcome PrinterLink::Call(const IppCall& call, const Limits& limits, const Deadline& deadline,
                                  uint32_t keepMs, const std::atomic<bool>& cancel, Response* response) {
    PrinterUri target = m_uri;
    bool redirected = false, upgraded = false, retried = false;
    std::string note;  // what was done on the way, for the trace
    // Each repeat sets one of three flags that are not cleared again, so there are at most four
    // passes.
    for (;;) {
        ExchangeOutcome o;
        *response = Response();
        const std::string origin = Origin(target);
        Connection c;
        const bool reused = keepMs > 0 && TakeKept(origin, keepMs, &c);
        if (!reused) {
            // An upgrade in place leaves target as it is, so such a connection is later kept under
            // the plain origin.
            const bool upgrade = !target.tls && WantsTls();
            ++m_opened;
            o.net = c.Open(target, m_pins, limits, deadline, cancel, target.tls || upgrade ? Credential() : nullptr,
                           upgrade);
            if (o.net != NetOutcome::Ok) {
                o.detail = c.Detail();
                if (c.UpgradeStatus() != 0) {
                    // The printer asked for TLS, then would not switch.
                    o.net = NetOutcome::Ok;
                    o.httpDone = true;
                    o.httpStatus = c.UpgradeStatus();
                }
                if (!note.empty()) o.detail = note + (o.detail.empty() ? "" : "; " + o.detail);
                return o;
            }
        }

        // Built anew on each pass, because a redirect changes the printer URI inside the request
        // and may change its length.
        const std::vector<uint8_t> request = call.build(target.IppUri());
        const std::string head =
            BuildPostHead(target.HostHeader(), target.path, request.size() + call.documentLength, keepMs > 0);
        std::vector<uint8_t> first(head.begin(), head.end());
        first.insert(first.end(), request.begin(), request.end());
        NetOutcome sent = c.Send(first.data(), first.size(), limits.ioMs, deadline, cancel);
        if (sent == NetOutcome::Ok && call.documentLength)
            sent = c.Send(call.document, call.documentLength, limits.ioMs, deadline, cancel);
        ResponseReader reader(kMaxResponseBody);
        NetOutcome received = NetOutcome::Ok;
        if (sent != NetOutcome::Cancelled && sent != NetOutcome::IoTimeout)
            received = c.Receive(&reader, limits.ioMs, deadline, cancel);

        // A kept connection the printer had closed gives not one byte back.
        const bool brokenBeforeAnswer = !reader.AnyBytes() && (sent == NetOutcome::Broken ||
                                                              received == NetOutcome::Broken ||
                                                              (received == NetOutcome::Ok && !reader.Done()));
        // A failure on a newly opened connection is not retried. A call that is not idempotent may
        // already have been carried out, so it only gets the note and its failure is reported
        // below.
        if (reused && brokenBeforeAnswer && !cancel.load()) {
            if (call.idempotent && !retried) {
                retried = true;
                note = "a kept connection was broken, retried on a new one";
                continue;
            }
            note = "a kept connection was broken";
        }
        o.detail = note;
        auto failed = [&](NetOutcome net) {
            o.net = net;
            const std::string why = c.Detail();
            if (!why.empty()) o.detail += (o.detail.empty() ? "" : "; ") + why;
            return o;
        };
        if (sent == NetOutcome::Cancelled || sent == NetOutcome::IoTimeout) return failed(sent);
        // A printer may answer and close before it has taken the whole document.
        if (sent != NetOutcome::Ok && !reader.Done()) return failed(sent);
        if (received != NetOutcome::Ok && !reader.Done()) return failed(received);
        o.httpDone = reader.Done();
        o.httpError = reader.Error();
        o.httpStatus = reader.Status();
        o.sentAll = sent == NetOutcome::Ok;

        if (o.httpDone && o.httpStatus == 426 && !target.tls && !upgraded && NamesTls(reader.Upgrade())) {
            upgraded = true;
            {
                // The flag stays set for the life of the link. The inner scope releases the lock
                // before the next pass, whose helpers take it again.
                auto held = m_lock.Lock();
                m_wantsTls = true;
            }
            note = note.empty() ? "switched to TLS" : note + "; switched to TLS";
            continue;
        }
        if (o.httpDone && IsRedirect(o.httpStatus) && !redirected) {
            PrinterUri next;
            const RedirectResult r = ResolveRedirect(target, reader.Location(), &next);
            if (r == RedirectResult::Ok) {
                redirected = true;
                // Kept before target changes, so a redirect within the same origin can use this
                // connection again at once.
                if (keepMs > 0 && reader.Reusable() && sent == NetOutcome::Ok) Keep(std::move(c), origin);
                note = (note.empty() ? "" : note + "; ") + "redirected to " + next.IppUri();
                target = next;
                continue;
            }
            o.detail += (o.detail.empty() ? "" : "; ") + std::string(RedirectProblem(r));
        }
        // After a request that was cut short the printer would take the next one for the rest of
        // its body, so sent must be Ok.
        if (keepMs > 0 && reader.Reusable() && sent == NetOutcome::Ok && !cancel.load()) Keep(std::move(c), origin);
        // With another status, a second redirect included, *response stays as empty as the pass
        // began.
        if (!o.httpDone || o.httpStatus != 200) return o;
        // What the printer sends beyond the requested attributes is not kept.
        const AttributeFilter asked = AttributeFilter::OfRequest(request);
        o.parse = ParseResponse(reader.Body().data(), reader.Body().size(), response, &asked);
        o.ippStatus = response->status;
        o.requestIdMatches = response->requestId == call.ippRequestId;
        return o;
    }
}

}  // namespace kqipp
