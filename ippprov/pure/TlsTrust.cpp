/*
 * Converts certificate fingerprints from and to hex text and decides whether a certificate is
 * accepted. DecideTrust works on a finished chain result: an empty problem text is accepted
 * outright, and the pins are compared only when there is a problem.
 */
#include "TlsTrust.h"

namespace kqipp {

namespace {

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseFingerprint(const std::string& text, Fingerprint* out) {
    const size_t bare = 2 * kFingerprintSize;
    // 32 pairs with 31 separators between them make 95 characters, against 64 without.
    const size_t separated = 3 * kFingerprintSize - 1;
    if (text.size() != bare && text.size() != separated) return false;
    const bool withSeparators = text.size() == separated;
    const char separator = withSeparators ? text[2] : 0;
    if (withSeparators && separator != ':' && separator != ' ') return false;
    // Filled locally, so that *out is untouched when the text is bad.
    Fingerprint f;
    size_t at = 0;
    for (size_t i = 0; i < kFingerprintSize; ++i) {
        // The length was checked above, so with one separator before each later pair the index
        // ends exactly at the end of the text.
        if (withSeparators && i > 0 && text[at++] != separator) return false;
        int hi = Hex(text[at]);
        int lo = Hex(text[at + 1]);
        if (hi < 0 || lo < 0) return false;
        f[i] = static_cast<uint8_t>(hi << 4 | lo);
        at += 2;
    }
    *out = f;
    return true;
}

std::string FingerprintText(const Fingerprint& f) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < f.size(); ++i) {
        if (i) s += ':';
        s += digits[f[i] >> 4];
        s += digits[f[i] & 0xF];
    }
    return s;
}

TrustVerdict DecideTrust(const std::string& chainProblem, const Fingerprint& certificate, const PinList& pins) {
    TrustVerdict v;
    if (chainProblem.empty()) {
        v.trust = Trust::Chain;
        v.why = "chain to a trusted root, host name matches";
        return v;
    }
    for (const Fingerprint& pin : pins) {
        // Not secret, but no reason to answer faster for a closer guess.
        uint8_t diff = 0;
        // Differences are collected with OR, so diff stays 0 only if all 32 bytes agree.
        for (size_t i = 0; i < kFingerprintSize; ++i) diff |= static_cast<uint8_t>(pin[i] ^ certificate[i]);
        if (diff == 0) {
            v.trust = Trust::Pinned;
            v.why = "pinned (" + chainProblem + ")";
            return v;
        }
    }
    v.trust = Trust::Refused;
    v.why = chainProblem + "; its SHA-256 " + FingerprintText(certificate) +
            (pins.empty() ? " is not pinned for this printer" : " matches none of this printer's pins");
    return v;
}

}  // namespace kqipp
