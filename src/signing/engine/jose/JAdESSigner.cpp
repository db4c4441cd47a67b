/*
 * Produces a JAdES compact JWS with the data file attached as its payload. Sign builds the
 * protected header from the signer certificate. It then writes header, payload and signature to an
 * AtomicFileWriter while a SHA-256 HashFunction sees the same text, so the signing input is hashed
 * exactly as written and never held whole in memory. The digest goes to the device through
 * SignDigest, and the result closes the output before Commit.
 */
#include "signing/engine/jose/JAdESSigner.h"

#include "signing/engine/cms/ASiCSigner.h"
#include "signing/engine/cms/CAdESSigner.h"
#include "signing/engine/crypto/Encoding.h"
#include "signing/engine/crypto/FileIo.h"
#include "signing/engine/crypto/HashFunction.h"
#include "signing/engine/xml/SigningSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace telvar::engine {

namespace {

using namespace support;

// cty drops "application/" when no other "/" remains (RFC 7515 section 4.1.10).
std::string CompactContentType(const std::string& mediaType)
{
    // application/json becomes json, while application/a/b keeps its prefix because another slash
    // follows.
    constexpr std::string_view prefix = "application/";
    if (mediaType.starts_with(prefix) && mediaType.find('/', prefix.size()) == std::string::npos)
        return mediaType.substr(prefix.size());
    return mediaType;
}

} // namespace

Status JAdESSigner::Sign(SignatureDevice& device)
{
    if (auto paths = CheckSigningPaths(DataFile, OutputFile); !paths)
        return paths.error();
    auto cert = ReadSignerCertificate(device.certificate());
    if (!cert)
        return cert.error();

    // The claimed signing time goes in iat (NumericDate), as current JAdES validators require for
    // baseline B; sigT would also force a crit entry that generic JOSE libraries reject.
    const auto signingTime = SigningTime.value_or(std::chrono::system_clock::now());
    // ordered_json keeps members in insertion order, so the header text follows exactly this
    // sequence.
    nlohmann::ordered_json header;
    // Any key kind other than RSA is signed as ES256.
    header["alg"] = cert->kind == KeyKind::Rsa ? "RS256" : "ES256";
    header["typ"] = "jose";
    header["cty"] =
        CompactContentType(ContentType.empty() ? MimeTypeForName(DataFile.filename().string()) : ContentType);
    header["x5t#S256"] = Base64Url(cert->sha256);
    header["x5c"] = nlohmann::json::array({ToBase64(cert->der)});
    // Whole seconds since the epoch, which is the NumericDate form.
    header["iat"] = std::chrono::duration_cast<std::chrono::seconds>(signingTime.time_since_epoch()).count();
    // The trailing dot belongs to the signing input, header.payload, so it is hashed and written
    // together with the header.
    const std::string encodedHeader = Base64Url(AsBytes(header.dump())) + ".";

    AtomicFileWriter file;
    // The output takes the permission bits of the data file.
    if (auto opened = file.Open(OutputFile, PermissionBits(DataFile)); !opened)
        return opened.error();
    HashFunction hash("SHA256");
    if (auto reset = hash.Reset(); !reset)
        return reset.error();
    // The payload is encoded piece by piece; the text is hashed and written as it comes.
    std::uint64_t payloadBytes = 0;
    // Each piece of encoded text goes to the hash before the file, and a failure in either stops
    // the stream.
    Base64UrlStream payload([&](std::string_view text) -> Status {
        if (auto hashed = hash.Update(AsBytes(text)); !hashed)
            return hashed;
        return file.Write(AsBytes(text));
    });
    if (auto hashed = hash.Update(AsBytes(encodedHeader)); !hashed)
        return hashed.error();
    if (auto written = file.Write(AsBytes(encodedHeader)); !written)
        return written.error();
    auto read = ReadFileChunks(DataFile, [&](std::span<const std::uint8_t> chunk) -> Status {
        payloadBytes += chunk.size();
        return payload.Feed(chunk);
    });
    if (!read)
        return read.error();
    // An empty data file is detected only after reading. The partly written output is then left
    // uncommitted.
    if (payloadBytes == 0)
        return Error{ErrorCode::InvalidInput, DataFile.string() + " is empty"};
    // Emits whatever encoded text remains after the last chunk.
    if (auto written = payload.Finish(); !written)
        return written.error();

    auto digest = hash.Finish();
    if (!digest)
        return digest.error();
    auto signature = SignDigest(device, *cert, *digest);
    if (!signature)
        return signature.error();
    // The signature is appended after a dot and is not part of the hashed input.
    if (auto written = file.Write(AsBytes("." + Base64Url(*signature))); !written)
        return written.error();
    return file.Commit();
}

} // namespace telvar::engine
