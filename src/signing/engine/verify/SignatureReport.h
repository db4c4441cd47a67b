#pragma once

#include "signing/engine/Result.h"
#include "signing/engine/crypto/X509Certificate.h"

#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telvar::engine::verify {

// The outcome of one signature, in the three classes of the ETSI validation model.
enum class Verdict {
    Valid,
    Invalid,       // the signature or what it covers is wrong: it will never become valid
    Indeterminate, // the signature may hold, but this check cannot say (no anchor, expiry, algorithm)
};

// Why a signature is not valid. Codes only: the texts for the user are chosen by the callers.
enum class Reason {
    None,
    // Invalid
    Malformed,                 // the signature structure is damaged or not what the format allows
    ContentDigestMismatch,     // the signed content differs from what was signed
    SignatureValueMismatch,    // the signature value does not verify with the signer's key
    SignedAttributeMissing,    // a signed attribute of baseline B is missing (detail names it)
    SignerCertificateMismatch, // the signing-certificate reference names another certificate
    SignedContentMissing,      // a detached signature whose content is not at hand
    // Indeterminate
    NoTrustAnchor,      // the chain does not reach a trust anchor (or none is configured)
    CertificateExpired, // a certificate of the chain is not valid at the claimed signing time
    ChainInvalid,       // the chain reaches an anchor but fails another check (detail says which)
    UnsupportedAlgorithm,
};

// What a PDF signature covers, for the signatures of a PDF only.
enum class PdfCoverage {
    NotPdf,
    WholeDocument,     // the signature covers the file as it is
    LaterSignatures,   // only further signatures (and their fields) were added after it
    LaterAnnotations,  // annotations or form-field values were added after it (with or without signatures)
    LaterOtherChanges, // anything else was added or changed after it
};

// A part of a PDF that changed after the revision a signature covers (what the later signatures
// themselves added is not listed).
struct PdfChange {
    enum class Part {
        PageContent,          // what a page shows: its content and resources (page 0: all pages' shared ones)
        Page,                 // a page's own settings (size, rotation, ...), or a page added or removed
        PageTree,             // the list of pages
        Annotation,           // an annotation without an appearance of its own
        AnnotationAppearance, // an annotation with an appearance, drawn over the page
        AnnotationRemoved,
        FormField, // a form field, an empty signature field or one whose value no later signature signs
        FormFieldRemoved,
        FormSettings,  // the form's default resources and appearance settings
        Catalog,       // the document catalog or what it refers to (actions, names, outlines, ...)
        SignatureData, // the dictionary of an earlier signature rewritten
    };
    PdfChange() = default;
    PdfChange(Part changed, int onPage = 0, std::string fieldName = {})
        : part(changed), page(onPage), field(std::move(fieldName))
    {
    }

    Part part = Part::Catalog;
    int page = 0;      // 1-based; 0 when the change is not on one page
    std::string field; // FormField: the field's name

    auto operator<=>(const PdfChange&) const = default;
};

struct SignatureReport {
    int number = 0;       // 1-based within its file, in document order (nested: outer first; a
                          // countersignature after the signature it countersigns)
    std::string format;   // "CAdES", "PAdES", "XAdES", "JAdES", "ASiC-S/CAdES", "ASiC-E/XAdES", ...
    std::string location; // where in the file: a PDF field name, a container entry, a nesting level
    // A countersignature (CMS): the number of the signature whose value it signs, which comes before
    // it in the file's report. It covers that signature value only, never the document.
    std::optional<int> countersigns;
    Verdict verdict = Verdict::Indeterminate;
    Reason reason = Reason::None;
    std::string detail; // library message or attribute name behind the reason, for the log and details

    std::optional<Certificate> signer; // DescribeCertificate of the signer's certificate, when found
    std::string signerName;            // common name, or given name + surname
    std::string fiscalCode;            // the serialNumber attribute without its "TINIT-"/"IT:" prefix, when present
    std::string organisation;
    std::string claimedSigningTime; // UTC "YYYY-MM-DD hh:mm:ss" from the signed attributes; empty if none
    std::string digestAlgorithm;    // "SHA-256", ...
    std::string signatureAlgorithm; // "RSA", "RSA-PSS", "ECDSA", ...
    std::vector<Certificate> chain; // signer first, then up to the anchor when a chain was built
    bool revocationChecked = false; // always false: verification never goes to the network

    PdfCoverage coverage = PdfCoverage::NotPdf;
    std::vector<PdfChange> laterChanges; // LaterAnnotations, LaterOtherChanges: what changed, when told
    // What the signature covers. ASiC: the container entries. XAdES: per content reference, the
    // detached object's URI as written (an ASiC entry), or within the document itself a path that
    // starts with "/": "/" alone for the whole document (less the signature, when enveloped), else
    // the element the reference selects, by qualified names as written with the position among
    // same-named siblings where there are several ("/Fattura/Allegato[2]"; every step has its
    // position in a document checked as a stream).
    std::vector<std::string> coveredEntries;

    // XAdES: what each same-document reference was digested over after its transforms (canonical
    // XML, or the octets a Base64 transform gave), which the signer's key vouches for. A window shows
    // this rather than the file around it, which may hold unsigned look-alikes. Held up to
    // kMaxSignedContentShown bytes for all the parts of one file; a part past it (or a whole document
    // checked as a stream) keeps its path with `complete` false and no content.
    struct SignedPart {
        std::string covers;  // as in coveredEntries
        std::string content; // the octets digested
        bool complete = true;
    };
    std::vector<SignedPart> signedParts;
};

inline constexpr std::size_t kMaxSignedContentShown = 1024 * 1024;

// Numbers `reports` first, first + 1, ... in order. A countersignature's reference moves with it:
// a signature and its countersignatures are always renumbered together, by the same shift.
inline void NumberReports(std::vector<SignatureReport>& reports, int first)
{
    for (std::size_t i = 0; i < reports.size(); ++i) {
        SignatureReport& report = reports[i];
        const int number = first + static_cast<int>(i);
        if (report.countersigns)
            *report.countersigns += number - report.number;
        report.number = number;
    }
}

// The report of one file: the signatures found, or why none could be read.
struct FileReport {
    std::filesystem::path file;
    std::string format;           // as detected from the content (not the extension)
    std::optional<Error> failure; // unreadable, damaged or not a signed file: no signature to report
    std::vector<SignatureReport> signatures;
    // With VerifyOptions::extractTo: the files written there, and why a content could not be written
    // (a file of that name already there, a write error). A failed extraction leaves no partial file.
    std::vector<std::filesystem::path> extracted;
    std::optional<Error> extractionFailure;
    // What the file holds that no signature covers, in file order, so a valid signature is never
    // taken to vouch for it. A container: the entries as stored (data files, folders, files in
    // META-INF that are neither signatures nor manifests). XAdES: the paths (as in
    // SignatureReport::coveredEntries) of the outermost elements, and "PATH/text()" of text, that no
    // verified reference covers, the signatures' own structure aside (comments and processing
    // instructions are not counted as content); left empty when no signature holds, as nothing is
    // covered then and the verdicts say so. At most 64 places; past them a last entry "+N" counts the
    // others. A file holding any is not valid as a whole, whatever its signatures say.
    std::vector<std::string> uncoveredContent;

    // True only when the file was read, every signature in it is valid and everything it holds is
    // covered by one.
    bool AllValid() const
    {
        if (failure || signatures.empty() || !uncoveredContent.empty())
            return false;
        for (const auto& s : signatures)
            if (s.verdict != Verdict::Valid)
                return false;
        return true;
    }
};

} // namespace telvar::engine::verify
