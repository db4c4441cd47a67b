#pragma once

// The check of the signer infos of a CMS SignedData whose content was hashed elsewhere (streamed
// from a file, an enclosed content, a PDF byte range, a container entry), shared by every format
// that carries CMS signatures.

#include "signing/engine/verify/SignatureReport.h"
#include "signing/engine/verify/TrustAnchors.h"

#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace telvar::engine::verify {

inline void FreeX509Stack(STACK_OF(X509) * certificates)
{
    sk_X509_pop_free(certificates, X509_free);
}
using X509StackPtr = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<FreeX509Stack>>;

// The content hashed once with every digest algorithm a signature may ask for, in one pass.
class ContentDigests {
public:
    // Adds an algorithm (by its NID); unknown or repeated ones are ignored. At most a few.
    void Add(int digestNid);
    // Every algorithm the signer infos of `cms` name.
    void AddSignerAlgorithms(CMS_ContentInfo* cms);
    Status Update(std::span<const std::uint8_t> data);
    Status Finish();
    // The digest for `digestNid` after Finish, or nullptr when it was not computed.
    const Bytes* Find(int digestNid) const;

private:
    struct Entry {
        int nid;
        EvpMdCtxPtr context;
        Bytes value;
    };
    std::vector<Entry> m_entries;
};

// The DER of a CMS ContentInfo, parsed; nullopt and `error` when it is not one.
CmsPtr ParseCms(std::span<const std::uint8_t> der, std::string& error);

// What the callers know of the signatures besides the CMS itself.
struct SignerCheckContext {
    std::string format;
    std::string location;
    int firstNumber = 1;
    // The time a signature claims when it carries no signing-time attribute (a PDF's /M).
    std::optional<std::time_t> fallbackTime;
    // Baseline B names the signer's certificate in a signed attribute; the older PDF signatures
    // (adbe.pkcs7.detached) need not.
    bool requireSigningCertificate = true;
};

// One report per signer info of `cms`, in order: the message digest against `digests`, the signature
// over the signed attributes, the signed attributes of baseline B (content-type, message-digest,
// signing-certificate(-v2) naming the signer), then the chain at the claimed time. Each signer's
// countersignatures (RFC 5652 §11.4, also of countersignatures, within bounds) follow it with the
// same checks over the value they countersign, numbered on, `countersigns` naming their parent.
std::vector<SignatureReport> CheckSignerInfos(CMS_ContentInfo* cms, const ContentDigests& digests,
                                              const TrustAnchors& anchors, const SignerCheckContext& context);

// The signer's facts in `report`: the certificate as DescribeCertificate gives it, name, fiscal code
// (the subject serialNumber without its "TINIT-" or "IT:" prefix) and organisation.
void DescribeSigner(SignatureReport& report, X509* certificate);

// "SHA-256" and the like for a digest NID.
std::string DigestName(int nid);

// Seconds since the epoch of an ASN.1 time; nullopt when it is not one.
std::optional<std::time_t> ToTimeT(const ASN1_TIME* time);

} // namespace telvar::engine::verify
