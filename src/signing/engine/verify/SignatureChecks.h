#pragma once

// What the XML, JOSE and ASiC verifiers share: the signer's facts for the report, the last step of
// every check (the chain at the claimed time), a signature value checked over streamed bytes, and
// the time texts of XML and JSON signatures.

#include "signing/engine/crypto/OpenSsl.h"
#include "signing/engine/verify/CmsSignerCheck.h" // X509StackPtr
#include "signing/engine/verify/SignatureReport.h"
#include "signing/engine/verify/TrustAnchors.h"

#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace telvar::engine::verify {

// The report's signer, signerName, fiscalCode and organisation from the signer's certificate.
void FillSignerFacts(SignatureReport& report, X509* signer);

// Sets a verdict that ends the checks of a signature.
void MarkInvalid(SignatureReport& report, Reason reason, std::string detail);
void MarkIndeterminate(SignatureReport& report, Reason reason, std::string detail);

// The last step, once the signature itself holds: the chain of `signer` (with the certificates the
// signature carried) at the claimed signing time, else now. Gives the report its verdict.
void CheckChainAndConclude(SignatureReport& report, const TrustAnchors& anchors, X509* signer,
                           STACK_OF(X509) * untrusted, std::optional<std::time_t> claimed);

// How a signature value was made.
enum class SignatureScheme { RsaPkcs1, RsaPss, EcdsaRaw, EcdsaDer };

// A signature value checked over data given in pieces (large payloads are never held whole).
class StreamingSignatureCheck {
public:
    // `digest` is an OpenSSL name ("SHA256"). Fails when there is no key (a certificate whose key
    // cannot be read) or the key does not suit the scheme.
    Status Start(EVP_PKEY* key, const std::string& digest, SignatureScheme scheme);
    Status Update(std::span<const std::uint8_t> data);
    // True when the value verifies; false when it does not (also for a value of the wrong shape).
    bool Finish(std::span<const std::uint8_t> signature);

private:
    EvpMdCtxPtr m_ctx;
    SignatureScheme m_scheme = SignatureScheme::RsaPkcs1;
    std::size_t m_ecdsaHalf = 0;
};

// "SHA-256" for "SHA256" and the like, as reports name digests.
std::string DigestDisplayName(const std::string& opensslName);

// An xsd:dateTime or RFC 3339 time ("2026-12-12T22:06:27Z", fractions and offsets allowed) as
// seconds since the epoch; nullopt when it is not one or has no zone.
std::optional<std::time_t> ParseDateTime(std::string_view text);
// "YYYY-MM-DD hh:mm:ss" in UTC, as SignatureReport::claimedSigningTime holds it.
std::string FormatReportTime(std::time_t time);

// A container entry name or a relative reference safe to look up: no absolute path, no "..", no
// backslash or control character, not empty.
bool IsSafeRelativeName(std::string_view name);

} // namespace telvar::engine::verify
