/*
 * Signs SHA-256 digests with a private key on a PKCS#11 token, through a session it shares with
 * the storage that opened it. Create checks that the session is open and logged in, finds the key
 * by the certificate's CKA_ID, and reads the key's type and whether it needs the PIN for every
 * use. The device then keeps only a weak reference to the session. signDigest looks the key up
 * again for each signature, starts the operation, logs in for that operation when the key asks for
 * it, and calls C_Sign twice: once for the length, once for the value. SecretText holds the PIN
 * that this login reuses.
 */
#include "signing/engine/pkcs11/TokenSignatureDevice.h"

#include "signing/engine/crypto/SignatureValue.h"

#include <openssl/crypto.h>

namespace telvar::engine {

void SecretText::Wipe()
{
    // The bytes are overwritten in place before clear, since clear only resets the length and
    // would leave the PIN in the buffer.
    if (!m_text.empty())
        OPENSSL_cleanse(m_text.data(), m_text.size());
    m_text.clear();
}

Result<CK_OBJECT_HANDLE> FindPrivateKey(const TokenSession& session, const Bytes& id)
{
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE query[] = {
        {CKA_CLASS, &keyClass, sizeof keyClass},
        {CKA_ID, const_cast<std::uint8_t*>(id.data()), id.size()},
    };
    CK_FUNCTION_LIST* api = session.api();
    // Only private keys with exactly this CKA_ID match; the template is passed with its count of
    // two.
    if (CK_RV rv = api->C_FindObjectsInit(session.handle, query, 2); rv != CKR_OK)
        return Pkcs11Error(rv, "C_FindObjectsInit");
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_ULONG count = 0;
    // At most one handle is asked for, so count is 0 or 1.
    const CK_RV rv = api->C_FindObjects(session.handle, &key, 1, &count);
    // Ends the search whatever C_FindObjects returned, since a session runs one search at a time
    // and the next C_FindObjectsInit on it would be refused.
    api->C_FindObjectsFinal(session.handle);
    if (rv != CKR_OK)
        return Pkcs11Error(rv, "C_FindObjects");
    // No match is not an error here: the caller gets CK_INVALID_HANDLE and chooses its own error.
    return count == 1 ? key : CK_INVALID_HANDLE;
}

Result<std::unique_ptr<TokenSignatureDevice>> TokenSignatureDevice::Create(std::weak_ptr<TokenSession> weak,
                                                                           const Certificate& certificate)
{
    auto session = weak.lock();
    // Checked in order: a closed storage, then login, then a certificate without an ID, each
    // failing before any token call.
    if (!session || session->handle == CK_INVALID_HANDLE)
        return Error{ErrorCode::Device, "the storage is not open"};
    if (!session->loggedIn)
        return Error{ErrorCode::Device, "not logged in to the token"};
    if (certificate.Pkcs11Id.empty())
        return Error{ErrorCode::NoCertificate, "the certificate has no key identifier on the token"};
    auto key = FindPrivateKey(*session, certificate.Pkcs11Id);
    if (!key)
        return key.error();
    // A failed search passes on the token's error; a search that finds nothing is reported as a
    // missing certificate key.
    if (key.value() == CK_INVALID_HANDLE)
        return Error{ErrorCode::NoCertificate, "no private key on the token for the certificate"};

    std::unique_ptr<TokenSignatureDevice> device(new TokenSignatureDevice);
    device->m_session = weak;
    device->m_certificate = certificate.Der;
    device->m_id = certificate.Pkcs11Id;
    // Starts false, so a module that does not return the attribute leaves the key signing without
    // a fresh login.
    CK_BBOOL always = CK_FALSE;
    CK_ATTRIBUTE attributes[] = {
        {CKA_KEY_TYPE, &device->m_keyType, sizeof device->m_keyType},
        {CKA_ALWAYS_AUTHENTICATE, &always, sizeof always},
    };
    const CK_RV rv = session->api()->C_GetAttributeValue(session->handle, key.value(), attributes, 2);
    // A module that does not know CKA_ALWAYS_AUTHENTICATE reports it invalid; the key type still comes.
    if (rv != CKR_OK && rv != CKR_ATTRIBUTE_TYPE_INVALID)
        return Pkcs11Error(rv, "C_GetAttributeValue");
    // The key type must be known to choose the mechanism; CK_UNAVAILABLE_INFORMATION in its length
    // means the module filled nothing in.
    if (attributes[0].ulValueLen == CK_UNAVAILABLE_INFORMATION)
        return Error{ErrorCode::Device, "the token does not report the key type"};
    // Both the length and the value are checked: an attribute reported false, or not reported at
    // all, gives no login per signature.
    device->m_alwaysAuthenticate = attributes[1].ulValueLen != CK_UNAVAILABLE_INFORMATION && always == CK_TRUE;
    // Only RSA and EC keys are accepted; any other type fails at creation, before any signing.
    switch (device->m_keyType) {
    case CKK_RSA:
        device->m_encoding = SignatureEncoding::RsaPkcs1;
        break;
    case CKK_EC:
        device->m_encoding = SignatureEncoding::EcdsaRaw;
        break;
    default:
        return Error{ErrorCode::NotSupported, "unsupported key type on the token"};
    }
    return device;
}

Result<Bytes> TokenSignatureDevice::signDigest(DigestAlgorithm algorithm, std::span<const std::uint8_t> digest)
{
    // Only a 32-byte SHA-256 digest is accepted; any other algorithm or length, e.g. 48 bytes,
    // fails before the token is touched.
    if (algorithm != DigestAlgorithm::Sha256 || digest.size() != 32)
        return Error{ErrorCode::NotSupported, "only SHA-256 digests are signed"};
    auto session = m_session.lock();
    if (!session || session->handle == CK_INVALID_HANDLE || !session->loggedIn)
        return Error{ErrorCode::Device, "the token session is closed"};
    CK_FUNCTION_LIST* api = session->api();

    // Looked up per signature: handles do not survive a token that was pulled out and put back.
    auto key = FindPrivateKey(*session, m_id);
    if (!key)
        return key.error();
    // The key was there when the device was made: the token was pulled out or swapped since.
    if (key.value() == CK_INVALID_HANDLE)
        return Error{ErrorCode::TokenNotPresent, "the signing key is no longer on the token (token removed?)"};

    // CKM_RSA_PKCS signs the digest wrapped in its DigestInfo; CKM_ECDSA takes the bare 32 bytes.
    Bytes input = m_keyType == CKK_RSA ? Sha256DigestInfo(digest) : Bytes(digest.begin(), digest.end());
    CK_MECHANISM mechanism{m_keyType == CKK_RSA ? CKM_RSA_PKCS : CKM_ECDSA, nullptr, 0};
    // The context-specific login must follow C_SignInit, so the operation is started first.
    if (CK_RV rv = api->C_SignInit(session->handle, &mechanism, key.value()); rv != CKR_OK)
        return Pkcs11Error(rv, "C_SignInit");
    if (m_alwaysAuthenticate) {
        // The PIN kept from the session's login is sent again and stays in the session afterwards.
        const std::string& pin = session->pin.text();
        const CK_RV rv = api->C_Login(session->handle, CKU_CONTEXT_SPECIFIC,
                                      reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())), pin.size());
        if (rv != CKR_OK) {
            // A C_Sign that fails ends the pending operation, so the session stays usable.
            Bytes scratch(1024);
            CK_ULONG scratchSize = scratch.size();
            // The result and size of this call are ignored; only the login error is reported.
            api->C_Sign(session->handle, input.data(), input.size(), scratch.data(), &scratchSize);
            return Pkcs11Error(rv, "C_Login (context specific)");
        }
    }
    CK_ULONG size = 0;
    // A null buffer asks only for the length, which sizes the buffer for the second call.
    if (CK_RV rv = api->C_Sign(session->handle, input.data(), input.size(), nullptr, &size); rv != CKR_OK)
        return Pkcs11Error(rv, "C_Sign");
    Bytes signature(size);
    if (CK_RV rv = api->C_Sign(session->handle, input.data(), input.size(), signature.data(), &size); rv != CKR_OK)
        return Pkcs11Error(rv, "C_Sign");
    // The second call may report fewer bytes than the first, so the vector is cut to that length.
    signature.resize(size);
    return signature;
}

} // namespace telvar::engine
