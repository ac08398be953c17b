// Whether a printer's certificate is trusted: through the system's chain
// check (a trusted root, the host name matching) or because the mapping file
// pins it by its SHA-256 fingerprint. No Windows headers.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kqipp {

constexpr size_t kFingerprintSize = 32;
using Fingerprint = std::array<uint8_t, kFingerprintSize>;
using PinList = std::vector<Fingerprint>;
// Pins of one printer: room for the old and the new certificate while it is
// replaced, and a few more.
constexpr size_t kMaxPins = 4;

// 64 hex digits in either case, the pairs optionally separated by ':' or a
// blank (as openssl and most printers' web pages show them), the same
// separator throughout.
bool ParseFingerprint(const std::string& text, Fingerprint* out);
// "AB:CD:...", as openssl x509 -fingerprint -sha256 prints it.
std::string FingerprintText(const Fingerprint& f);

enum class Trust { Chain, Pinned, Refused };

struct TrustVerdict {
    Trust trust = Trust::Refused;
    std::string why;  // for the trace: what was accepted, or what failed
};

// chainProblem: empty when the system found a chain to a trusted root for
// the host name, else what it found wrong. A pin trusts the one certificate
// whatever its chain and names say.
TrustVerdict DecideTrust(const std::string& chainProblem, const Fingerprint& certificate, const PinList& pins);

}  // namespace kqipp
