/*
 * Builds signature reports: signer identity from the certificate subject, verdicts set directly or
 * from a trust-anchor chain check, and an incremental signature check over streamed data.
 * StreamingSignatureCheck expects Start, then any number of Update calls, then one Finish; Finish
 * reuses the scheme and ECDSA half-length that Start stored. The remaining helpers parse zoned
 * timestamps into UTC seconds, format times for reports and screen relative path names.
 */
#include "signing/engine/verify/SignatureChecks.h"

#include "signing/engine/crypto/SignatureValue.h"
#include "signing/engine/crypto/X509Certificate.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <charconv>

namespace telvar::engine::verify {

namespace {

// Returns the first subject entry for nid as UTF-8. An absent entry and a failed conversion both
// give an empty string, so callers cannot tell them apart.
std::string NameEntry(const X509_NAME* name, int nid)
{
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    unsigned char* utf8 = nullptr;
    // The conversion allocates utf8, which is freed only after its bytes are copied into text.
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
        return {};
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

// All digits are checked first, so from_chars never sees a sign or stops early; reading "09" with
// digits 2 sets out to 9.
bool ReadNumber(std::string_view text, std::size_t at, std::size_t digits, int& out)
{
    if (at + digits > text.size())
        return false;
    for (std::size_t i = at; i < at + digits; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    std::from_chars(text.data() + at, text.data() + at + digits, out);
    return true;
}

} // namespace

void FillSignerFacts(SignatureReport& report, X509* signer)
{
    if (signer == nullptr)
        return;
    // report.signer changes only when both the DER encoding and its description succeed.
    if (auto der = CertificateDer(signer))
        if (auto facts = DescribeCertificate(der.value()))
            report.signer = std::move(facts.value());
    const X509_NAME* subject = X509_get_subject_name(signer);
    report.signerName = NameEntry(subject, NID_commonName);
    if (report.signerName.empty()) {
        const std::string given = NameEntry(subject, NID_givenName);
        const std::string surname = NameEntry(subject, NID_surname);
        // If either part is missing, the other is used alone, with no stray space.
        report.signerName = given.empty() || surname.empty() ? given + surname : given + " " + surname;
    }
    std::string serial = NameEntry(subject, NID_serialNumber);
    // The prefixes are stripped in this order, so a value starting with "TINIT-IT:" loses both.
    for (std::string_view prefix : {"TINIT-", "IT:"})
        if (serial.starts_with(prefix))
            serial.erase(0, prefix.size());
    report.fiscalCode = serial;
    report.organisation = NameEntry(subject, NID_organizationName);
}

void MarkInvalid(SignatureReport& report, Reason reason, std::string detail)
{
    report.verdict = Verdict::Invalid;
    report.reason = reason;
    report.detail = std::move(detail);
}

void MarkIndeterminate(SignatureReport& report, Reason reason, std::string detail)
{
    report.verdict = Verdict::Indeterminate;
    report.reason = reason;
    report.detail = std::move(detail);
}

void CheckChainAndConclude(SignatureReport& report, const TrustAnchors& anchors, X509* signer,
                           STACK_OF(X509) * untrusted, std::optional<std::time_t> claimed)
{
    // Without a claimed signing time, the chain is judged at the current clock.
    auto check = anchors.Check(signer, untrusted, claimed.value_or(std::time(nullptr)));
    report.verdict = check.verdict;
    report.reason = check.reason;
    report.detail = std::move(check.detail);
    report.chain = std::move(check.chain);
}

Status StreamingSignatureCheck::Start(EVP_PKEY* key, const std::string& digest, SignatureScheme scheme)
{
    m_scheme = scheme;
    if (key == nullptr)
        return Error{ErrorCode::InvalidInput, "the signer's certificate holds no public key that can be read"};
    const int type = EVP_PKEY_get_base_id(key);
    const bool rsa = scheme == SignatureScheme::RsaPkcs1 || scheme == SignatureScheme::RsaPss;
    // The two RSA schemes need an RSA key, and every other scheme needs an EC key.
    if (rsa ? type != EVP_PKEY_RSA : type != EVP_PKEY_EC)
        return Error{ErrorCode::InvalidInput, "the signer's key does not suit the signature algorithm"};
    if (scheme == SignatureScheme::EcdsaRaw)
        m_ecdsaHalf = static_cast<std::size_t>((EVP_PKEY_get_bits(key) + 7) / 8);
    m_ctx.reset(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    // pctx belongs to m_ctx and is kept only to set the PSS options below.
    if (!m_ctx || EVP_DigestVerifyInit_ex(m_ctx.get(), &pctx, digest.c_str(), nullptr, nullptr, key, nullptr) != 1)
        return OpenSslError("signature check");
    // PSS uses a salt as long as the digest and MGF1 with the same digest.
    if (scheme == SignatureScheme::RsaPss && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
                                              EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1 ||
                                              EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, digest.c_str(), nullptr) != 1))
        return OpenSslError("RSA-PSS parameters");
    return Ok{};
}

Status StreamingSignatureCheck::Update(std::span<const std::uint8_t> data)
{
    // Fails if no context was created, so Update before Start is refused.
    if (!m_ctx || EVP_DigestVerifyUpdate(m_ctx.get(), data.data(), data.size()) != 1)
        return OpenSslError("signature check");
    return Ok{};
}

bool StreamingSignatureCheck::Finish(std::span<const std::uint8_t> signature)
{
    if (!m_ctx)
        return false;
    // der is declared outside the branch because signature points into it until the final check.
    Bytes der;
    if (m_scheme == SignatureScheme::EcdsaRaw) {
        // r || s, each exactly as long as the curve's order.
        if (signature.size() != 2 * m_ecdsaHalf)
            return false;
        auto converted = EcdsaRawToDer(signature);
        if (!converted)
            return false;
        der = std::move(converted.value());
        signature = der;
    }
    const bool verified = EVP_DigestVerifyFinal(m_ctx.get(), signature.data(), signature.size()) == 1;
    // A mismatch is reported only as false, so the error queue is emptied and no stale errors are
    // left behind.
    ERR_clear_error();
    return verified;
}

std::string DigestDisplayName(const std::string& opensslName)
{
    // "SHA256" becomes "SHA-256", while "SHA-256" and "SHA" are returned unchanged.
    if (opensslName.starts_with("SHA") && opensslName.size() > 3 && opensslName[3] != '-')
        return "SHA-" + opensslName.substr(3);
    return opensslName;
}

std::optional<std::time_t> ParseDateTime(std::string_view text)
{
    // YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The size check runs before the fixed separator positions 4 through 16 are indexed.
    if (!ReadNumber(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !ReadNumber(text, 5, 2, month) ||
        text[7] != '-' || !ReadNumber(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
        !ReadNumber(text, 11, 2, hour) || text[13] != ':' || !ReadNumber(text, 14, 2, minute) || text[16] != ':' ||
        !ReadNumber(text, 17, 2, second))
        return std::nullopt;
    std::size_t at = 19;
    // At least one fraction digit is required, but the fraction is dropped, so results are whole
    // seconds.
    if (at < text.size() && text[at] == '.') {
        ++at;
        const std::size_t digits = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        if (at == digits)
            return std::nullopt;
    }
    int offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int offsetHours = 0, offsetMinutes = 0;
        // Requires exactly ±hh:mm, and the at + 3 check guards the colon lookup.
        if (!ReadNumber(text, at + 1, 2, offsetHours) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !ReadNumber(text, at + 4, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        // "+02:00" gives 7200 and "-05:30" gives -19800 seconds.
        offset = (offsetHours * 60 + offsetMinutes) * 60 * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt; // a time without a zone says nothing certain
    }
    // Day 31 is allowed in any month and second 60 is accepted; timegm then normalises overflow
    // into the following field.
    if (at != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // Subtracting the offset converts local time to UTC, so 12:00+02:00 becomes 10:00 UTC.
    return timegm(&parts) - offset;
}

std::string FormatReportTime(std::time_t time)
{
    std::tm parts{};
    // Times that gmtime_r cannot represent yield an empty string.
    if (gmtime_r(&time, &parts) == nullptr)
        return {};
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

bool IsSafeRelativeName(std::string_view name)
{
    // Rejects absolute names, over-long names, control characters, DEL and backslashes before the
    // components are checked.
    if (name.empty() || name.front() == '/' || name.size() > 4096)
        return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\')
            return false;
    std::size_t start = 0;
    // Using <= makes the loop also examine the segment after the last slash. An empty segment is
    // allowed only at the end, so "a/" passes and "a//b" fails.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part == ".." || part == "." || (part.empty() && end != name.size()))
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace telvar::engine::verify
