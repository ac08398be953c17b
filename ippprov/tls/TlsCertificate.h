// What the system says about a printer's certificate: its SHA-256
// fingerprint and whether it chains to a trusted root for the host name.
#pragma once
#include <windows.h>
#include <wincrypt.h>

#include "TlsTrust.h"
#include "UniqueHandle.h"

#include <string>

namespace kqipp {

struct CertificateTraits {
    using Type = PCCERT_CONTEXT;
    static Type Invalid() { return nullptr; }
    static bool Close(Type c) { return CertFreeCertificateContext(c) != FALSE; }
};
using UniqueCertificate = kq::UniqueHandle<CertificateTraits>;

struct CertificateChainTraits {
    using Type = PCCERT_CHAIN_CONTEXT;
    static Type Invalid() { return nullptr; }
    static bool Close(Type c) {
        CertFreeCertificateChain(c);
        return true;
    }
};
using UniqueCertificateChain = kq::UniqueHandle<CertificateChainTraits>;

struct CertificateFacts {
    bool hashed = false;
    Fingerprint fingerprint{};
    std::string chainProblem;  // empty: a chain to a trusted root, and the host name matches
};

// The chain is built from the local stores and what the printer sent only:
// no download of missing certificates or root updates, so the check cannot
// wait on the network. Revocation is not checked for the same reason.
CertificateFacts ExamineCertificate(PCCERT_CONTEXT certificate, const std::string& host);

// What is wrong with a chain, from its error bits and the SSL policy's
// verdict; empty when nothing is. Both count: Wine's policy check passes a
// chain that ends without a root.
std::string ChainProblem(DWORD chainErrors, DWORD policyError);

}  // namespace kqipp
