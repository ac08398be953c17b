// Printer URLs: ipp://, http:// and their TLS forms. No Windows headers.
#pragma once
#include <cstdint>
#include <string>

namespace kqipp {

struct PrinterUri {
    std::string scheme;  // lower case: ipp, ipps, http, https
    std::string host;    // as written; an IPv6 literal without its brackets and zone
    bool ipv6 = false;
    std::string zone;    // an IPv6 literal's zone ("eth0" of [fe80::1%25eth0]), decoded
    uint16_t port = 0;   // given, or the scheme's default
    std::string path;    // from the first '/', query included; "/" when none
    bool tls = false;

    // The Host header: host (bracketed when IPv6, without the zone, which
    // means nothing to the printer) and ":port".
    std::string HostHeader() const;
    // The name or address to connect to: an IPv6 literal with its zone.
    std::string ConnectHost() const;
    // One text per printer, whatever letter case or default port its URL was
    // written with: scheme, host with zone, port and path.
    std::string Key() const;
    // The printer-uri attribute: the ipp or ipps form with an explicit port.
    std::string IppUri() const;
    // An IPv4 or IPv6 literal rather than a name: TLS sends no server name then.
    bool HostIsAddress() const;
};

enum class UriResult {
    Ok,
    NotUrl,     // not one of the four schemes (an LPT port name, say)
    Malformed,  // one of them, but not usable: no host, bad port or characters
    Refused,    // carries a user name or password
    TooLong,
};

UriResult ParsePrinterUri(const std::string& text, PrinterUri* out);

// Where a redirect's Location leads from base: an absolute path, or a URL of
// one of the four schemes on the same host (any port). Refused: another
// host, and plain HTTP from a TLS URL.
enum class RedirectResult { Ok, NotUsable, OtherHost, Downgrade };
RedirectResult ResolveRedirect(const PrinterUri& base, const std::string& location, PrinterUri* out);

}  // namespace kqipp
