// Printer URLs: ipp://, http:// and their TLS forms. No Windows headers.
#pragma once
#include <cstdint>
#include <string>

namespace kqipp {

struct PrinterUri {
    std::string scheme;  // lower case: ipp, ipps, http, https
    std::string host;    // as written; an IPv6 literal without its brackets
    bool ipv6 = false;
    uint16_t port = 0;   // given, or the scheme's default
    std::string path;    // from the first '/', query included; "/" when none
    bool tls = false;

    // The Host header: host (bracketed when IPv6) and ":port".
    std::string HostHeader() const;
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

}  // namespace kqipp
