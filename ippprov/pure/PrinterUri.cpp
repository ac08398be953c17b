/*
 * Splits a printer URL into checked parts and joins those parts again for different uses.
 * ParsePrinterUri fills a PrinterUri only after its last check, and the member functions rely on
 * the forms it leaves: a lower-case scheme, an IPv6 host without brackets, a decoded zone
 * separator and a path starting with '/'. ResolveRedirect puts a redirect target through the same
 * parser and then compares it with the URL it came from.
 */
#include "PrinterUri.h"

#include "AsciiCase.h"
#include "KQPIPP.h"

namespace kqipp {

namespace {

struct Scheme {
    const char* name;
    uint16_t port;
    bool tls;
};
// Names are in lower case because the parser lowers its input before comparing. The port applies
// when the URL gives none.
const Scheme kSchemes[] = {{"ipp", 631, false}, {"ipps", 631, true}, {"http", 80, false}, {"https", 443, true}};

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool HostChar(char c) { return IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// RFC 6874: a zone is unreserved characters or percent-encoded ones; only
// the unreserved are taken, so the zone needs no decoding of its own.
bool ZoneChar(char c) { return IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// The dot admits an embedded IPv4 part, as in ::ffff:10.0.0.1. This tests characters only, not the
// shape of the address.
bool Ipv6Char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

// Printable ASCII without blanks, quotes, angle brackets or backslashes, so
// the path cannot break the request line it is copied into.
bool PathChar(char c) {
    return c > 0x20 && c < 0x7F && c != '"' && c != '<' && c != '>' && c != '\\' && c != '`' && c != '{' &&
           c != '}' && c != '|' && c != '^';
}

}  // namespace

// Leaves out the zone, which has meaning only on the local machine. Gives "[fe80::1]:631" for an
// IPv6 host.
std::string PrinterUri::HostHeader() const {
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Joins the zone with a bare '%', as in fe80::1%3, not with the "%25" used inside URLs.
std::string PrinterUri::ConnectHost() const { return zone.empty() ? host : host + "%" + zone; }

std::string PrinterUri::Key() const {
    std::string h;
    for (char c : host) h.push_back(kq::AsciiLower(c));
    if (ipv6) h = "[" + h + (zone.empty() ? "" : "%25" + zone) + "]";
    return scheme + "://" + h + ":" + std::to_string(port) + path;
}

std::string PrinterUri::IppUri() const {
    return std::string(tls ? "ipps" : "ipp") + "://" + HostHeader() + path;
}

bool PrinterUri::HostIsAddress() const {
    if (ipv6) return true;
    // Dotted decimal, as getaddrinfo reads it: four numbers of at most three digits.
    size_t parts = 0, digits = 0;
    for (char c : host) {
        if (c == '.') {
            if (digits == 0) return false;
            ++parts;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            ++digits;
        } else {
            return false;
        }
    }
    return parts == 3 && digits > 0;
}

UriResult ParsePrinterUri(const std::string& text, PrinterUri* out) {
    *out = PrinterUri();
    size_t sep = text.find("://");
    // Five letters is the longest known scheme, "https".
    if (sep == std::string::npos || sep == 0 || sep > 5) return UriResult::NotUrl;
    std::string scheme;
    for (size_t i = 0; i < sep; ++i) scheme.push_back(kq::AsciiLower(text[i]));
    const Scheme* known = nullptr;
    for (const Scheme& s : kSchemes)
        if (scheme == s.name) known = &s;
    if (!known) return UriResult::NotUrl;
    // Tested after the scheme, so a long text that is no printer URL reports NotUrl rather than
    // TooLong.
    if (text.size() > kqpipp::kMaxUri) return UriResult::TooLong;

    size_t p = sep + 3;
    size_t authorityEnd = text.find_first_of("/?#", p);
    if (authorityEnd == std::string::npos) authorityEnd = text.size();
    std::string authority = text.substr(p, authorityEnd - p);
    // Only the authority is searched, so an '@' in the path is still accepted.
    if (authority.find('@') != std::string::npos) return UriResult::Refused;

    std::string host;
    std::string zone;
    std::string port;
    bool ipv6 = false;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return UriResult::Malformed;
        host = authority.substr(1, close - 1);
        ipv6 = true;
        // "[fe80::1%25eth0]" gives host fe80::1 and zone eth0. A bare '%' or an empty zone is
        // malformed.
        size_t percent = host.find('%');
        if (percent != std::string::npos) {
            // The zone is written "%25" + zone, the '%' itself encoded.
            if (host.compare(percent, 3, "%25") != 0 || percent + 3 >= host.size()) return UriResult::Malformed;
            zone = host.substr(percent + 3);
            host.erase(percent);
            for (char c : zone)
                if (!ZoneChar(c)) return UriResult::Malformed;
        }
        for (char c : host)
            if (!Ipv6Char(c)) return UriResult::Malformed;
        if (host.find(':') == std::string::npos) return UriResult::Malformed;
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return UriResult::Malformed;
            port = authority.substr(close + 2);
            if (port.empty()) return UriResult::Malformed;
        }
    } else {
        // Without a colon, substr takes the whole authority. With several, the rest goes into port
        // and fails the digit test.
        size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) return UriResult::Malformed;
        }
        for (char c : host)
            if (!HostChar(c)) return UriResult::Malformed;
    }
    if (host.empty()) return UriResult::Malformed;

    uint32_t portNumber = known->port;
    if (!port.empty()) {
        // Five digits reach at most 99999, so the sum cannot overflow before the range test.
        // Leading zeros are fine: "00631" is 631.
        if (port.size() > 5) return UriResult::Malformed;
        portNumber = 0;
        for (char c : port) {
            if (c < '0' || c > '9') return UriResult::Malformed;
            portNumber = portNumber * 10 + static_cast<uint32_t>(c - '0');
        }
        if (portNumber == 0 || portNumber > 65535) return UriResult::Malformed;
    }

    // The query stays part of the path and the fragment is dropped: "?a=1#x" becomes "/?a=1".
    std::string path = text.substr(authorityEnd);
    size_t hash = path.find('#');
    if (hash != std::string::npos) path.erase(hash);
    if (path.empty() || path[0] != '/') path.insert(0, "/");
    for (char c : path)
        if (!PathChar(c)) return UriResult::Malformed;

    out->scheme = scheme;
    out->host = host;
    out->ipv6 = ipv6;
    out->zone = zone;
    out->port = static_cast<uint16_t>(portNumber);
    out->path = path;
    out->tls = known->tls;
    return UriResult::Ok;
}

RedirectResult ResolveRedirect(const PrinterUri& base, const std::string& location, PrinterUri* out) {
    std::string text = location;
    // "//other/p" is excluded because it names a host of its own; lacking a scheme, it then fails
    // in the parser.
    if (!text.empty() && text[0] == '/' && (text.size() < 2 || text[1] != '/')) {
        // An absolute path: the same scheme and authority.
        std::string authority = base.ipv6 ? "[" + base.host + (base.zone.empty() ? "" : "%25" + base.zone) + "]"
                                          : base.host;
        text = base.scheme + "://" + authority + ":" + std::to_string(base.port) + text;
    }
    // Parsed into a local so that *out stays untouched unless the redirect is accepted.
    PrinterUri target;
    if (ParsePrinterUri(text, &target) != UriResult::Ok) return RedirectResult::NotUsable;
    // Host and zone must match, but port and path may change.
    if (!kq::EqualNoCase(target.host, base.host) || target.zone != base.zone) return RedirectResult::OtherHost;
    // Moving from plain to TLS is allowed; only the reverse is refused.
    if (base.tls && !target.tls) return RedirectResult::Downgrade;
    *out = target;
    return RedirectResult::Ok;
}

}  // namespace kqipp
