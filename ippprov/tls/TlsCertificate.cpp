/*
 * Asks CryptoAPI for a certificate's SHA-256 hash and for a judgement on its chain.
 * ExamineCertificate hashes first and then runs CheckChain, which builds the chain, applies the
 * SSL policy for the host and has ChainProblem put both results into words. A step of the chain
 * check that fails gives a non-empty text, so that an empty one can stand for success.
 */
#include "TlsCertificate.h"

#include <cstdio>

namespace kqipp {

namespace {

constexpr wchar_t kSha256[] = L"SHA256";  // the CNG name of the algorithm

std::string Hex32(const char* what, DWORD value) {
    char text[64];
    std::snprintf(text, sizeof text, "%s 0x%08lX", what, static_cast<unsigned long>(value));
    return text;
}

std::string CheckChain(PCCERT_CONTEXT certificate, const std::string& host) {
    // The usage list takes non-const strings, hence a writable copy.
    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    UniqueCertificateChain chain;
    // The certificate's own store is passed along so that intermediates sent by the printer can be
    // used to build the chain.
    if (!CertGetCertificateChain(HCCE_CURRENT_USER, certificate, nullptr, certificate->hCertStore, &para,
                                 CERT_CHAIN_DISABLE_AIA | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE, nullptr,
                                 chain.Put()) ||
        !chain.Get())
        return Hex32("no chain could be built, error", GetLastError());

    std::wstring wideHost(host.begin(), host.end());  // host names here are ASCII
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl = {};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    // Points into wideHost, which therefore has to live until the policy call is done.
    ssl.pwszServerName = &wideHost[0];
    CERT_CHAIN_POLICY_PARA policy = {};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status = {};
    status.cbSize = sizeof status;
    // TRUE means only that the check could be carried out; the verdict itself is in
    // status.dwError.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.Get(), &policy, &status))
        return Hex32("the chain could not be checked, error", GetLastError());
    return ChainProblem(chain.Get()->TrustStatus.dwErrorStatus, static_cast<DWORD>(status.dwError));
}

}  // namespace

std::string ChainProblem(DWORD chainErrors, DWORD policyError) {
    // The error constants are signed HRESULTs, so the DWORD is cast back for the cases to match.
    switch (static_cast<HRESULT>(policyError)) {
    case S_OK: break;
    case CERT_E_UNTRUSTEDROOT: return "no chain to a trusted root";
    case CERT_E_CHAINING: return "the chain ends before a trusted root";
    case CERT_E_CN_NO_MATCH: return "the host name is not in the certificate";
    case CERT_E_EXPIRED: return "expired or not yet valid";
    case CERT_E_WRONG_USAGE: return "not meant for servers";
    case CERT_E_REVOKED: return "revoked";
    case TRUST_E_CERT_SIGNATURE: return "a signature in the chain is not valid";
    default: return Hex32("the SSL policy refused it,", policyError);
    }
    if (chainErrors == CERT_TRUST_NO_ERROR) return std::string();
    // Several bits can be set at once and the first match is reported: an expired certificate
    // under an untrusted root gives the root as the reason.
    if (chainErrors & CERT_TRUST_IS_UNTRUSTED_ROOT) return "no chain to a trusted root";
    if (chainErrors & CERT_TRUST_IS_PARTIAL_CHAIN) return "the chain ends before a trusted root";
    if (chainErrors & CERT_TRUST_IS_NOT_TIME_VALID) return "expired or not yet valid";
    if (chainErrors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "a signature in the chain is not valid";
    if (chainErrors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "not meant for servers";
    if (chainErrors & CERT_TRUST_IS_REVOKED) return "revoked";
    return Hex32("the chain has errors", chainErrors);
}

CertificateFacts ExamineCertificate(PCCERT_CONTEXT certificate, const std::string& host) {
    CertificateFacts facts;
    if (!certificate || !certificate->pbCertEncoded || certificate->cbCertEncoded == 0) {
        facts.chainProblem = "no certificate";
        return facts;
    }
    DWORD size = static_cast<DWORD>(facts.fingerprint.size());
    // size goes in as the room available and comes back as the bytes written; anything but the
    // full 32 leaves hashed false.
    facts.hashed = CryptHashCertificate2(kSha256, 0, nullptr, certificate->pbCertEncoded,
                                         certificate->cbCertEncoded, facts.fingerprint.data(), &size) &&
                   size == facts.fingerprint.size();
    facts.chainProblem = CheckChain(certificate, host);
    return facts;
}

}  // namespace kqipp
