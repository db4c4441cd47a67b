#pragma once

#include "signing/engine/crypto/OpenSsl.h"
#include "signing/engine/verify/SignatureReport.h"

#include <ctime>
#include <filesystem>
#include <memory>
#include <span>

namespace telvar::engine::verify {

using X509StorePtr = std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE_free>>;

// The certificates an administrator or the user chose to trust. Nothing is trusted by default:
// an empty set makes every chain indeterminate.
class TrustAnchors {
public:
    TrustAnchors();

    // Adds every certificate of a PEM (or single DER) file. Fails on an unreadable file or one
    // without any certificate, so a wrong path never silently trusts nothing.
    Status AddFile(const std::filesystem::path& pem);
    Status AddCertificate(std::span<const std::uint8_t> der);
    bool Empty() const { return m_count == 0; }

    // Builds the chain of `signer` with the `untrusted` certificates the signature carried and checks
    // it at `at` (the claimed signing time, else now). Revocation is not checked.
    struct ChainCheck {
        Verdict verdict = Verdict::Indeterminate;
        Reason reason = Reason::NoTrustAnchor;
        std::string detail;
        std::vector<Certificate> chain; // signer first; only the signer when no chain was built
    };
    ChainCheck Check(X509* signer, STACK_OF(X509) * untrusted, std::time_t at) const;

private:
    X509StorePtr m_store;
    int m_count = 0;
};

} // namespace telvar::engine::verify
