/*
 * Verifies JAdES signatures held as JWS files, in either compact or JSON serialisation.
 * VerifyJoseFile looks at the first bytes of the file to choose a path: VerifyCompact streams the
 * file once, while VerifyJson parses it whole and handles each entry of a general signatures list
 * in turn. Each signature goes through a JwsCheck in a fixed order: Start checks the header, takes
 * the signer from x5c and starts the cryptographic check; Feed passes the signing input; Conclude
 * checks the signature value, the certificate reference, the signing time and the chain. Every
 * outcome is written into one SignatureReport that the caller appends to the FileReport.
 */
#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/crypto/FileIo.h"
#include "signing/engine/crypto/HashFunction.h"
#include "signing/engine/crypto/X509Certificate.h"
#include "signing/engine/verify/FormatVerifiers.h"
#include "signing/engine/verify/SignatureChecks.h"

#include <nlohmann/json.hpp>
#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <set>

namespace telvar::engine::verify {

namespace {

using Json = nlohmann::json;

// A protected header is a few certificates long; a JSON signature file holds its payload inline and
// is parsed whole, so it is bounded like an XML signature. Compact files stream and have no bound.
constexpr std::size_t kMaxHeader = 256 * 1024;
// Limits the accumulated third part of a compact JWS; exceeding it aborts the read with an
// InvalidInput error.
constexpr std::size_t kMaxSignatureText = 4096;
// Checked against the on-disk size before the file is read; the error text shifts it right by 20
// to print 256.
constexpr std::uint64_t kMaxJsonFile = 256ull * 1024 * 1024;
// Brackets deeper than this make ParseJson reject the text before the parser runs.
constexpr int kMaxJsonDepth = 32;
// A general serialisation with more entries than this fails the whole file, not each signature.
constexpr std::size_t kMaxSignatures = 32;

// Header parameters this verifier understands when a signer marks them critical.
const std::set<std::string, std::less<>> kUnderstoodCritical = {"sigT", "b64"};

// Only the URL alphabet without padding is accepted: '+', '/' or '=' fail outright. The text is
// mapped to the standard alphabet and padded to a multiple of four, so a 6-character input gains
// two '=' to reach 8.
std::optional<Bytes> FromBase64Url(std::string_view text)
{
    if (text.find_first_of("+/=") != std::string_view::npos)
        return std::nullopt;
    std::string standard(text);
    std::replace(standard.begin(), standard.end(), '-', '+');
    std::replace(standard.begin(), standard.end(), '_', '/');
    while (standard.size() % 4 != 0)
        standard.push_back('=');
    return FromBase64(standard);
}

// Used to compare a computed certificate digest with the header's Base64url text, so both sides
// must use the unpadded URL form.
std::string Base64UrlOf(std::span<const std::uint8_t> bytes)
{
    std::string text;
    ToBase64UrlInto(bytes, text);
    return text;
}

// Nesting of arrays and objects outside strings, so a hostile file never reaches the parser deep.
bool DepthWithin(std::string_view text, int limit)
{
    // Counts only brackets outside strings. A backslash inside a string skips the next character,
    // so an escaped quote does not end it. For {"a":[1]} the depth peaks at 2.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > limit)
                return false;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

std::optional<Json> ParseJson(std::string_view text)
{
    // Text that is not UTF-8, or that nests too deeply, is refused before the parser sees it.
    if (!IsUtf8(text) || !DepthWithin(text, kMaxJsonDepth))
        return std::nullopt;
    // With exceptions disabled, a syntax error yields a discarded value instead of throwing.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

struct Algorithm {
    std::string digest;
    SignatureScheme scheme;
    std::string display;
};

// Accepts exactly five characters: a two-letter family and 256, 384 or 512. For example, "PS384"
// gives SHA384 with RSA-PSS. Any other name, HMAC ones included, returns nullopt, which Start
// reports as Indeterminate.
std::optional<Algorithm> AlgorithmFor(const std::string& alg)
{
    if (alg.size() != 5)
        return std::nullopt;
    const std::string bits = alg.substr(2);
    if (bits != "256" && bits != "384" && bits != "512")
        return std::nullopt;
    const std::string digest = "SHA" + bits;
    if (alg.starts_with("RS"))
        return Algorithm{digest, SignatureScheme::RsaPkcs1, "RSA"};
    if (alg.starts_with("PS"))
        return Algorithm{digest, SignatureScheme::RsaPss, "RSA-PSS"};
    if (alg.starts_with("ES"))
        return Algorithm{digest, SignatureScheme::EcdsaRaw, "ECDSA"};
    return std::nullopt;
}

// The digest algorithms JAdES names by URI in x5t#o: the XML ones less SHA-224.
std::optional<std::string> DigestForUri(const std::string& uri)
{
    // Takes the XML mapping and drops SHA-224 from it; an unknown URI stays nullopt.
    auto digest = DigestForXmlUri(uri);
    if (digest == "SHA224")
        return std::nullopt;
    return digest;
}

// One JWS signature: its header checked and the signature check started, then fed the signing
// input, then concluded with the signature value.
class JwsCheck {
public:
    // Holds references only, so the report and anchors must outlive the check.
    JwsCheck(SignatureReport& report, const TrustAnchors& anchors) : m_report(report), m_anchors(anchors) {}

    bool payloadIsBase64() const { return m_base64; }

    // False when the signature is already decided (the report says why).
    bool Start(const std::string& protectedB64, const Json* unprotected)
    {
        // An undecodable header or one that is not an object is Invalid. In both cases parsed
        // stays empty.
        auto headerBytes = FromBase64Url(protectedB64);
        std::optional<Json> parsed;
        if (headerBytes)
            parsed =
                ParseJson(std::string_view(reinterpret_cast<const char*>(headerBytes->data()), headerBytes->size()));
        if (!parsed || !parsed->is_object())
            return Fail(Verdict::Invalid, Reason::Malformed, "the protected header is not a Base64url JSON object");
        m_header = std::move(*parsed);
        // A parameter may appear in only one of the two headers. Any overlap is Malformed, even
        // when the values agree.
        if (unprotected != nullptr) {
            if (!unprotected->is_object())
                return Fail(Verdict::Invalid, Reason::Malformed, "the unprotected header is not a JSON object");
            for (const auto& item : unprotected->items())
                if (m_header.contains(item.key()))
                    return Fail(Verdict::Invalid, Reason::Malformed,
                                "header parameter \"" + item.key() + "\" both protected and unprotected");
            m_unprotected = *unprotected;
        }

        // alg counts only when protected; an unprotected alg is ignored, which gives the "no alg"
        // failure.
        const Json* alg = Find("alg", true);
        if (alg == nullptr || !alg->is_string())
            return Fail(Verdict::Invalid, Reason::Malformed, "no \"alg\" in the protected header");
        const auto algorithm = AlgorithmFor(alg->get<std::string>());
        if (!algorithm)
            return Fail(Verdict::Indeterminate, Reason::UnsupportedAlgorithm, "algorithm " + alg->get<std::string>());
        // Written before later checks, so a report that fails further on still shows the
        // algorithms.
        m_report.digestAlgorithm = DigestDisplayName(algorithm->digest);
        m_report.signatureAlgorithm = algorithm->display;

        // Every crit name must be a string that is present in the protected header and is one of
        // sigT and b64. An unknown but present name makes the signature Indeterminate rather than
        // Invalid.
        if (const Json* crit = Find("crit", true)) {
            if (!crit->is_array() || crit->empty())
                return Fail(Verdict::Invalid, Reason::Malformed, "\"crit\" is not a list of header names");
            for (const Json& name : *crit) {
                if (!name.is_string() || !m_header.contains(name.get<std::string>()))
                    return Fail(Verdict::Invalid, Reason::Malformed, "\"crit\" names a parameter not in the header");
                if (!kUnderstoodCritical.contains(name.get<std::string>()))
                    return Fail(Verdict::Indeterminate, Reason::UnsupportedAlgorithm,
                                "critical header parameter " + name.get<std::string>());
            }
        }
        // b64 false means the payload enters the signing input unencoded. Without b64 the default
        // stays true.
        if (const Json* b64 = Find("b64", true)) {
            if (!b64->is_boolean())
                return Fail(Verdict::Invalid, Reason::Malformed, "\"b64\" is not a boolean");
            m_base64 = b64->get<bool>();
        }

        // x5c is the one parameter also looked up in the unprotected header. Its absence is
        // Indeterminate, since the signer cannot be known.
        const Json* x5c = Find("x5c", false);
        if (x5c == nullptr)
            return Fail(Verdict::Indeterminate, Reason::NoTrustAnchor,
                        "the signer's certificate is not in the signature (no x5c)");
        if (!x5c->is_array() || x5c->empty())
            return Fail(Verdict::Invalid, Reason::Malformed, "\"x5c\" is not a list of certificates");
        // The first entry becomes the signer; the rest go into m_carried as possible intermediates
        // for the chain check.
        m_carried.reset(sk_X509_new_null());
        for (const Json& entry : *x5c) {
            // x5c entries use standard Base64, not the URL alphabet. A non-string entry or bad DER
            // fails the whole signature.
            auto der = entry.is_string() ? FromBase64(entry.get<std::string>()) : std::nullopt;
            auto cert = der ? ParseCertificate(*der) : Result<X509Ptr>(Error{ErrorCode::InvalidInput, ""});
            if (!cert)
                return Fail(Verdict::Invalid, Reason::Malformed, "unreadable certificate in \"x5c\"");
            if (!m_signer)
                m_signer = std::move(cert.value());
            else if (sk_X509_push(m_carried.get(), cert->get()) > 0)
                (void)cert->release();
        }
        FillSignerFacts(m_report, m_signer.get());
        // A damaged certificate may still parse with a public key that does not.
        EVP_PKEY* key = X509_get0_pubkey(m_signer.get());
        if (key == nullptr) {
            // Clears the OpenSSL error queue so the failed key read does not leak into later error
            // messages.
            ERR_clear_error();
            return Fail(Verdict::Invalid, Reason::Malformed,
                        "the signer's certificate in \"x5c\" holds no public key that can be read");
        }
        // Only after this succeeds may Feed and Conclude be used; every earlier return leaves
        // m_check unstarted.
        if (auto started = m_check.Start(key, algorithm->digest, algorithm->scheme); !started)
            return Fail(Verdict::Invalid, Reason::SignatureValueMismatch, started.error().message);
        return true;
    }

    // Callers pass the exact signing input bytes in order: the header text, a dot, then the
    // payload.
    Status Feed(std::span<const std::uint8_t> bytes) { return m_check.Update(bytes); }

    void Conclude(std::string_view signatureB64)
    {
        // A signature value that fails to verify stops here, before any Baseline B check.
        auto signature = FromBase64Url(signatureB64);
        if (!signature)
            return (void)Fail(Verdict::Invalid, Reason::Malformed, "the signature is not Base64url");
        if (!m_check.Finish(*signature))
            return (void)Fail(Verdict::Invalid, Reason::SignatureValueMismatch,
                              "the signature does not verify with the signer's key");

        // Baseline B: the signer's certificate named in the protected header, and the signing time.
        if (!CertificateReferenceMatches())
            return;
        // iat takes precedence over sigT. If neither is present, the signature fails as missing a
        // signed attribute.
        std::optional<std::time_t> claimed;
        if (const Json* iat = Find("iat", true)) {
            if (!iat->is_number_integer())
                return (void)Fail(Verdict::Invalid, Reason::Malformed, "\"iat\" is not a number of seconds");
            claimed = static_cast<std::time_t>(iat->get<std::int64_t>());
        } else if (const Json* sigT = Find("sigT", true)) {
            if (sigT->is_string())
                claimed = ParseDateTime(sigT->get<std::string>());
            if (!claimed)
                return (void)Fail(Verdict::Invalid, Reason::Malformed, "\"sigT\" is not a date and time");
        } else {
            return (void)Fail(Verdict::Invalid, Reason::SignedAttributeMissing, "iat or sigT");
        }
        // The chain is judged at the claimed time, which comes from the protected header the
        // signature covers.
        m_report.claimedSigningTime = FormatReportTime(*claimed);
        CheckChainAndConclude(m_report, m_anchors, m_signer.get(), m_carried.get(), claimed);
    }

    // Returns false so Start can report and return in one statement. The last Fail call wins in
    // the report.
    bool Fail(Verdict verdict, Reason reason, std::string detail)
    {
        m_report.verdict = verdict;
        m_report.reason = reason;
        m_report.detail = std::move(detail);
        return false;
    }

private:
    // Protected values shadow unprotected ones. Start rejects overlaps anyway, so the order
    // matters only for lookups made before that check.
    const Json* Find(const char* name, bool protectedOnly) const
    {
        if (auto it = m_header.find(name); it != m_header.end())
            return &*it;
        if (!protectedOnly && m_unprotected.is_object())
            if (auto it = m_unprotected.find(name); it != m_unprotected.end())
                return &*it;
        return nullptr;
    }

    // Hashes the DER of the signer certificate with the named digest and compares the unpadded
    // Base64url result as text.
    bool DigestMatches(const std::string& digest, std::string_view expectedB64Url) const
    {
        auto der = CertificateDer(m_signer.get());
        if (!der)
            return false;
        HashFunction hash(digest);
        auto value = hash.Hash(der.value());
        return value && Base64UrlOf(value.value()) == expectedB64Url;
    }

    // Needs string digAlg and digVal. An algorithm outside the JAdES set counts as no match.
    bool DigestObjectMatches(const Json& object) const
    {
        if (!object.is_object() || !object.contains("digAlg") || !object.contains("digVal") ||
            !object["digAlg"].is_string() || !object["digVal"].is_string())
            return false;
        const auto digest = DigestForUri(object["digAlg"].get<std::string>());
        return digest && DigestMatches(*digest, object["digVal"].get<std::string>());
    }

    // Only the first reference present is checked: x5t#S256, then x5t#o, then sigX5ts. In sigX5ts
    // any one matching entry is enough; a non-array list never matches.
    bool CertificateReferenceMatches()
    {
        const Json* s256 = Find("x5t#S256", true);
        const Json* other = Find("x5t#o", true);
        const Json* list = Find("sigX5ts", true);
        if (s256 == nullptr && other == nullptr && list == nullptr)
            return Fail(Verdict::Invalid, Reason::SignedAttributeMissing, "x5t#S256");
        bool matches = false;
        if (s256 != nullptr)
            matches = s256->is_string() && DigestMatches("SHA256", s256->get<std::string>());
        else if (other != nullptr)
            matches = DigestObjectMatches(*other);
        else if (list->is_array())
            matches = std::any_of(list->begin(), list->end(), [&](const Json& o) { return DigestObjectMatches(o); });
        if (!matches)
            return Fail(Verdict::Invalid, Reason::SignerCertificateMismatch,
                        "the certificate digest of the protected header names another certificate");
        return true;
    }

    SignatureReport& m_report;
    const TrustAnchors& m_anchors;
    Json m_header;
    Json m_unprotected;
    // Defaults to true, as when the header has no b64 parameter.
    bool m_base64 = true;
    X509Ptr m_signer;
    X509StackPtr m_carried;
    StreamingSignatureCheck m_check;
};

// The content of a detached JWS, Base64url-encoded on the way (in groups of three bytes) when the
// header asks for it.
Status FeedDetachedContent(JwsCheck& check, const std::filesystem::path& content)
{
    // Raw content is hashed as read. Otherwise Base64UrlStream encodes it, and Finish flushes the
    // last one or two bytes that do not fill a group.
    if (!check.payloadIsBase64())
        return ReadFileChunks(content, [&](std::span<const std::uint8_t> chunk) { return check.Feed(chunk); });
    Base64UrlStream encoded([&](std::string_view text) { return check.Feed(AsBytes(text)); });
    if (auto read = ReadFileChunks(content, [&](std::span<const std::uint8_t> chunk) { return encoded.Feed(chunk); });
        !read)
        return read;
    return encoded.Finish();
}

// Without an explicit path, the signature's last extension is dropped. For example,
// contract.pdf.jws looks for contract.pdf in the same directory.
std::filesystem::path DetachedContentOf(const FileReport& report, const VerifyOptions& options)
{
    if (!options.detachedContent.empty())
        return options.detachedContent;
    std::filesystem::path content = report.file;
    return content.replace_extension();
}

SignatureReport NewReport(int number, std::string location)
{
    SignatureReport report;
    report.number = number;
    report.format = "JAdES";
    report.location = std::move(location);
    return report;
}

// header.payload.signature, read once from start to end: the signing input is the file's own text
// up to the second dot, so the payload is never decoded or held.
void VerifyCompact(FileReport& fileReport, const TrustAnchors& anchors, const VerifyOptions& options)
{
    // A compact file holds exactly one signature, numbered 1 with no location.
    SignatureReport report = NewReport(1, {});
    JwsCheck check(report, anchors);
    int part = 0;
    bool decided = false;
    std::string header, signature;
    std::uint64_t payloadSize = 0;
    // Returned to stop the chunk reader once Start has decided the verdict. The decided flag tells
    // this apart from a real read failure.
    const Status stopHere = Error{ErrorCode::Cancelled, "decided"};
    auto read = ReadFileChunks(fileReport.file, [&](std::span<const std::uint8_t> chunk) -> Status {
        const std::string_view text(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        std::size_t at = 0;
        while (at < text.size()) {
            // After the second dot, no further dots are searched for, so the rest of the file
            // belongs to the signature part.
            const std::size_t dot = part < 2 ? text.find('.', at) : std::string_view::npos;
            // A part can span chunks, so header and signature are built up by appending. The
            // payload is passed straight to the check.
            const std::string_view piece = text.substr(at, dot == std::string_view::npos ? dot : dot - at);
            if (part == 0) {
                header.append(piece);
                if (header.size() > kMaxHeader)
                    return Error{ErrorCode::InvalidInput, "the JWS header is too long"};
            } else if (part == 1) {
                // Counted only to tell an empty (detached) payload from an attached one.
                payloadSize += piece.size();
                if (auto fed = check.Feed(AsBytes(piece)); !fed)
                    return fed;
            } else {
                signature.append(piece);
                if (signature.size() > kMaxSignatureText)
                    return Error{ErrorCode::InvalidInput, "the JWS signature part is too long"};
            }
            if (dot == std::string_view::npos)
                break;
            at = dot + 1;
            ++part;
            // The first dot completes the header. It is started and fed with its dot before any
            // payload bytes from the same chunk, keeping the signing input in order.
            if (part == 1) {
                // Blank lines or a byte-order mark before the header are not part of what was signed.
                header.erase(0, std::min(header.find_first_not_of(" \t\r\n\xEF\xBB\xBF"), header.size()));
                if (!check.Start(header, nullptr)) {
                    decided = true;
                    return stopHere;
                }
                if (auto fed = check.Feed(AsBytes(header + ".")); !fed)
                    return fed;
            }
        }
        return Ok{};
    });
    // A read error not caused by a decision fails the file as a whole, and no signature report is
    // added.
    if (!read && !decided) {
        fileReport.failure = read.error();
        return;
    }
    if (!decided) {
        // Strips trailing whitespace such as a final newline, which is not part of the Base64url
        // value.
        while (!signature.empty() && std::isspace(static_cast<unsigned char>(signature.back())))
            signature.pop_back();
        // part is 2 only when two dots were found.
        if (part != 2)
            check.Fail(Verdict::Invalid, Reason::Malformed, "not three dot-separated parts");
        else if (payloadSize == 0) {
            // Detached payload: the content file beside it (or the one named), never fetched.
            const auto content = DetachedContentOf(fileReport, options);
            if (auto fed = FeedDetachedContent(check, content); !fed)
                check.Fail(Verdict::Invalid, Reason::SignedContentMissing,
                           "the detached content cannot be read: " + fed.error().message);
            else
                check.Conclude(signature);
        } else {
            check.Conclude(signature);
        }
    }
    fileReport.signatures.push_back(std::move(report));
}

// The flattened ({"protected","header","payload","signature"}) and general ({"payload",
// "signatures":[...]}) JSON serialisations.
void VerifyJson(FileReport& fileReport, const TrustAnchors& anchors)
{
    // Checking the size first keeps oversized files from ever being read into memory.
    auto size = RegularFileSize(fileReport.file);
    if (!size) {
        fileReport.failure = size.error();
        return;
    }
    if (size.value() > kMaxJsonFile) {
        fileReport.failure =
            Error{ErrorCode::InvalidInput,
                  "a JSON signature file larger than " + std::to_string(kMaxJsonFile >> 20) + " MiB is not checked"};
        return;
    }
    auto bytes = ReadWholeFile(fileReport.file);
    if (!bytes) {
        fileReport.failure = bytes.error();
        return;
    }
    const auto text = std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const auto json = ParseJson(text);
    // These failures concern the file rather than one signature, so they produce no signature
    // report.
    if (!json || !json->is_object() || !json->contains("payload") || !(*json)["payload"].is_string()) {
        fileReport.failure = Error{ErrorCode::InvalidInput, "not a JWS in JSON serialisation"};
        return;
    }
    const std::string& payload = (*json)["payload"].get_ref<const std::string&>();
    std::vector<std::pair<const Json*, std::string>> entries;
    if (json->contains("signatures")) {
        const Json& list = (*json)["signatures"];
        // A general list must be a non-empty array within the bound, and it cannot sit beside a
        // top-level "signature".
        if (!list.is_array() || list.empty() || list.size() > kMaxSignatures || json->contains("signature")) {
            fileReport.failure = Error{ErrorCode::InvalidInput, "malformed \"signatures\" list"};
            return;
        }
        for (std::size_t i = 0; i < list.size(); ++i)
            entries.emplace_back(&list[i], "signatures[" + std::to_string(i) + "]");
    } else {
        // The flattened form is its own single entry, reported without a location.
        entries.emplace_back(&*json, std::string());
    }
    for (const auto& [entry, location] : entries) {
        // Numbers continue from the reports already in the file report.
        SignatureReport report = NewReport(static_cast<int>(fileReport.signatures.size()) + 1, location);
        JwsCheck check(report, anchors);
        const Json* protectedHeader =
            entry->is_object() && entry->contains("protected") ? &(*entry)["protected"] : nullptr;
        const Json* signature = entry->is_object() && entry->contains("signature") ? &(*entry)["signature"] : nullptr;
        const Json* unprotected = entry->is_object() && entry->contains("header") ? &(*entry)["header"] : nullptr;
        if (protectedHeader == nullptr || !protectedHeader->is_string() || signature == nullptr ||
            !signature->is_string()) {
            check.Fail(Verdict::Invalid, Reason::Malformed, "a signature without its protected header or value");
        } else if (check.Start(protectedHeader->get<std::string>(), unprotected)) {
            // An empty payload means detached content, which this form does not fetch, so the
            // signature lacks its content.
            if (payload.empty())
                check.Fail(Verdict::Invalid, Reason::SignedContentMissing, "detached payload");
            else if (check.payloadIsBase64() && !FromBase64Url(payload))
                check.Fail(Verdict::Invalid, Reason::Malformed, "the payload is not Base64url");
            else if (auto fed = check.Feed(AsBytes(protectedHeader->get<std::string>() + "." + payload)); !fed)
                check.Fail(Verdict::Invalid, Reason::Malformed, fed.error().message);
            else
                check.Conclude(signature->get<std::string>());
        }
        // A report is added for every entry, whatever its outcome.
        fileReport.signatures.push_back(std::move(report));
    }
}

} // namespace

void VerifyJoseFile(FileReport& report, const TrustAnchors& anchors, const VerifyOptions& options)
{
    // 64 bytes is enough to skip leading blanks or a byte-order mark and find the first real
    // character.
    std::array<char, 64> head{};
    {
        std::ifstream in(report.file, std::ios::binary);
        in.read(head.data(), head.size());
        const std::string_view text(head.data(), static_cast<std::size_t>(in.gcount()));
        const std::size_t first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
        if (first != std::string_view::npos && text[first] == '{')
            return VerifyJson(report, anchors);
    }
    // Anything not opening with '{' goes to the compact reader, including a file that could not be
    // opened here.
    VerifyCompact(report, anchors, options);
}

} // namespace telvar::engine::verify
