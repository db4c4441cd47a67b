#pragma once

#include "signing/engine/SignatureDevice.h"
#include "signing/engine/crypto/X509Certificate.h"
#include "signing/engine/pkcs11/Pkcs11Module.h"

#include <memory>
#include <string>

namespace telvar::engine {

// A PIN kept only while a token is logged in; wiped when replaced or dropped.
class SecretText {
public:
    SecretText() { m_text.reserve(64); }
    ~SecretText() { Wipe(); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    void Set(const std::string& text)
    {
        Wipe();
        m_text.append(text);
    }
    void Wipe();
    bool empty() const { return m_text.empty(); }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// The open session of a storage on one token; shared with the devices made from it, which find it
// gone (or logged out) once the storage closes.
struct TokenSession {
    std::shared_ptr<Pkcs11Module> module;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    bool loggedIn = false;
    SecretText pin;

    CK_FUNCTION_LIST* api() const { return module->api(); }
};

// Signs digests with the private key that has the certificate's CKA_ID: RSA through CKM_RSA_PKCS
// over the DigestInfo, EC through CKM_ECDSA (raw r||s). A key marked CKA_ALWAYS_AUTHENTICATE gets
// the PIN again (context-specific login) for every signature.
class TokenSignatureDevice final : public SignatureDevice {
public:
    static Result<std::unique_ptr<TokenSignatureDevice>> Create(std::weak_ptr<TokenSession> session,
                                                                const Certificate& certificate);

    const Bytes& certificate() const override { return m_certificate; }
    SignatureEncoding signatureEncoding() const override { return m_encoding; }
    Result<Bytes> signDigest(DigestAlgorithm algorithm, std::span<const std::uint8_t> digest) override;

    bool alwaysAuthenticate() const { return m_alwaysAuthenticate; }

private:
    TokenSignatureDevice() = default;

    std::weak_ptr<TokenSession> m_session;
    Bytes m_certificate;
    Bytes m_id;
    CK_KEY_TYPE m_keyType = CKK_RSA;
    SignatureEncoding m_encoding = SignatureEncoding::RsaPkcs1;
    bool m_alwaysAuthenticate = false;
};

// Finds the private key object with the given CKA_ID in the session (CK_INVALID_HANDLE: none).
Result<CK_OBJECT_HANDLE> FindPrivateKey(const TokenSession& session, const Bytes& id);

} // namespace telvar::engine
