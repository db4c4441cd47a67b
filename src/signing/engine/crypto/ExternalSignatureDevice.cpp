/*
 * Turns a caller-supplied handler into a SignatureDevice. It accepts only SHA-256 digests and
 * sends each one as an upper-case hex request with an operation id numbered per device. Anything
 * the handler throws becomes a Device error, and the hex answer must decode to a non-empty
 * signature.
 */
#include "signing/engine/crypto/ExternalSignatureDevice.h"

#include "signing/engine/crypto/Encoding.h"

#include <exception>

namespace telvar::engine {

ExternalSignatureDevice::ExternalSignatureDevice(Bytes certificate, SignatureEncoding encoding,
                                                 ExternalSignHandler handler)
    : m_certificate(std::move(certificate)), m_encoding(encoding), m_handler(std::move(handler))
{
}

Result<Bytes> ExternalSignatureDevice::signDigest(DigestAlgorithm algorithm, std::span<const std::uint8_t> digest)
{
    if (algorithm != DigestAlgorithm::Sha256)
        return Error{ErrorCode::NotSupported, "only SHA-256 is supported"};
    if (!m_handler)
        return Error{ErrorCode::Device, "no external signing handler"};
    // The pre-increment makes the first id "sign-1", and each later call on the same device gets
    // the next number.
    ExternalSignRequest request{"sign-" + std::to_string(++m_calls), "SHA256", "", ToHex(digest)};
    // The handler is the caller's code (a network client): whatever it throws stays out of the engine.
    Result<std::string> answer = Error{ErrorCode::Device, "the external signer gave no answer"};
    try {
        answer = m_handler(request);
    } catch (const std::exception& e) {
        return Error{ErrorCode::Device, std::string("the external signer failed: ") + e.what()};
    } catch (...) {
        return Error{ErrorCode::Device, "the external signer failed"};
    }
    if (!answer)
        return answer.error();
    auto bytes = FromHex(answer.value());
    if (!bytes)
        return Error{ErrorCode::Device, "the external signer returned no hexadecimal signature"};
    // An empty string is valid hex, so it passes FromHex and has to be rejected here.
    if (bytes->empty())
        return Error{ErrorCode::Device, "the external signer returned an empty signature"};
    return std::move(bytes.value());
}

} // namespace telvar::engine
