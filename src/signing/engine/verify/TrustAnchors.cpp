/*
 * Holds the administrator's or user's anchors in one OpenSSL X509 store and checks a signer's
 * chain against it. AddFile reads a bundle file of at most 16 MiB and passes each certificate to
 * AddCertificate, which adds it to the store and counts it. Check sets up a store context with the
 * certificates the signature carried and verifies at the given time, with partial chains allowed.
 * Classify maps OpenSSL's error code to a verdict and reason. The described chain goes with the
 * result, or the signer alone when OpenSSL built none.
 */
#include "signing/engine/verify/TrustAnchors.h"

#include "signing/engine/crypto/FileIo.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

namespace telvar::engine::verify {

namespace {

using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX_free>>;

// Trust bundles are small; a larger file is not one.
constexpr std::uintmax_t MaxBundleSize = 16 * 1024 * 1024;

// Maps one X509_V_* code to the report's terms. Only X509_V_OK gives Valid. Every other code keeps
// ChainCheck's default Indeterminate verdict and picks a reason, with the library's text for the
// code as the detail, which is cleared on success. For example, X509_V_ERR_CERT_HAS_EXPIRED gives
// Indeterminate and CertificateExpired, and a code not listed gives ChainInvalid.
TrustAnchors::ChainCheck Classify(int error, std::vector<Certificate> chain)
{
    TrustAnchors::ChainCheck check;
    check.chain = std::move(chain);
    check.detail = X509_verify_cert_error_string(error);
    switch (error) {
    case X509_V_OK:
        check.verdict = Verdict::Valid;
        check.reason = Reason::None;
        check.detail.clear();
        break;
    // These cases all mean no anchor was reached: an issuer not found, a self-signed certificate
    // not in the store, or one marked untrusted.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        check.reason = Reason::NoTrustAnchor;
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        check.reason = Reason::CertificateExpired;
        break;
    case X509_V_ERR_UNSUPPORTED_SIGNATURE_ALGORITHM:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
        check.reason = Reason::UnsupportedAlgorithm;
        break;
    default:
        check.reason = Reason::ChainInvalid;
        break;
    }
    return check;
}

// Converts the stack OpenSSL built into report certificates, in stack order. A null stack gives an
// empty list. A certificate that cannot be encoded or described is skipped, so one bad entry does
// not empty the whole chain.
std::vector<Certificate> Describe(STACK_OF(X509) * certificates)
{
    std::vector<Certificate> described;
    for (int i = 0; certificates && i < sk_X509_num(certificates); ++i) {
        auto der = CertificateDer(sk_X509_value(certificates, i));
        if (!der)
            continue;
        if (auto facts = DescribeCertificate(der.value()))
            described.push_back(std::move(facts.value()));
    }
    return described;
}

} // namespace

TrustAnchors::TrustAnchors() : m_store(X509_STORE_new()) {}

// The size is checked before reading, so an oversized file is refused without being loaded. The
// first certificate the store refuses ends the call, and the ones added before it stay in the
// store.
Status TrustAnchors::AddFile(const std::filesystem::path& pem)
{
    auto size = RegularFileSize(pem);
    if (!size)
        return size.error();
    if (size.value() > MaxBundleSize)
        return Error{ErrorCode::InvalidInput, "trust bundle too large: " + pem.string()};
    auto data = ReadWholeFile(pem);
    if (!data)
        return data.error();
    auto certificates = ReadCertificates(data.value());
    if (!certificates)
        return certificates.error();
    if (certificates->empty())
        return Error{ErrorCode::InvalidInput, "no certificate in " + pem.string()};
    for (const auto& der : certificates.value())
        if (auto added = AddCertificate(der); !added)
            return added;
    return Ok{};
}

Status TrustAnchors::AddCertificate(std::span<const std::uint8_t> der)
{
    auto certificate = ParseCertificate(der);
    if (!certificate)
        return certificate.error();
    // A store that X509_STORE_new failed to create in the constructor is reported here instead of
    // being passed to OpenSSL.
    if (!m_store)
        return OpenSslError("trust store");
    // The store takes its own reference; a certificate listed twice is not an error.
    if (X509_STORE_add_cert(m_store.get(), certificate->get()) != 1) {
        // The reason of the last queued error tells a duplicate from a real failure. The
        // duplicate's error is then cleared so later OpenSSL calls do not see it.
        const unsigned long code = ERR_peek_last_error();
        if (ERR_GET_REASON(code) != X509_R_CERT_ALREADY_IN_HASH_TABLE)
            return OpenSslError("trust anchor");
        ERR_clear_error();
    }
    // A duplicate is counted too, so Empty tells whether any certificate was given, not how many
    // distinct ones the store holds.
    ++m_count;
    return Ok{};
}

// The signer is described first, so even a context that cannot be set up still reports who signed.
TrustAnchors::ChainCheck TrustAnchors::Check(X509* signer, STACK_OF(X509) * untrusted, std::time_t at) const
{
    std::vector<Certificate> signerOnly;
    if (auto der = CertificateDer(signer))
        if (auto facts = DescribeCertificate(der.value()))
            signerOnly.push_back(std::move(facts.value()));

    X509StoreCtxPtr context(X509_STORE_CTX_new());
    // A missing store or context, or a failed initialisation, gives ChainInvalid with the queued
    // OpenSSL errors as the detail.
    if (!m_store || !context || !X509_STORE_CTX_init(context.get(), m_store.get(), signer, untrusted)) {
        ChainCheck failed;
        failed.reason = Reason::ChainInvalid;
        failed.detail = TakeOpenSslErrors();
        failed.chain = std::move(signerOnly);
        return failed;
    }
    // The check runs at `at` instead of the clock. A certificate that has expired by now can
    // therefore still pass at a claimed signing time within its validity.
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_time(param, at);
    // An administrator may trust an intermediate (issuing) CA without its root. Signing
    // certificates seldom carry an extended key usage, so no purpose is required.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);

    // X509_verify_cert returns 1 on success. Otherwise the context's error code says why, and
    // Classify maps that code. The queue is then cleared so no stale error reaches a later caller.
    const int verified = X509_verify_cert(context.get());
    const int error = verified == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context.get());
    ERR_clear_error();
    // The chain OpenSSL built, which may be partial after a failure, is preferred. An empty one
    // falls back to the signer alone.
    std::vector<Certificate> chain = Describe(X509_STORE_CTX_get0_chain(context.get()));
    return Classify(error, chain.empty() ? std::move(signerOnly) : std::move(chain));
}

} // namespace telvar::engine::verify
