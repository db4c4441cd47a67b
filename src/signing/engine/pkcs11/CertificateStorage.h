#pragma once

#include "signing/engine/SignatureDevice.h"
#include "signing/engine/crypto/X509Certificate.h"
#include "signing/engine/pkcs11/TokenSignatureDevice.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvar::engine {

// The certificates of a PKCS#11 token (or certificates given as bytes), and signing devices over
// their keys. Used on one thread. Typical use:
//   Open("pkcs11:///<driver>?slot=-1"); ListStores(); Config("PKCS11SlotTokenPresent[0]") == "TRUE";
//   Config("PKCS11Slot=0"); Login(1, pin, true); Certificates(); CreateSignatureDevice(i); Close().
// A certificate to sign with: its private key is on the token and it has the non-repudiation usage.
bool IsSigningCertificate(const Certificate& certificate);

class CertificateStorage {
public:
    // Failures are also reported here as they happen: the CKR value (or the engine's code when there
    // is none) and a description.
    using ErrorHandler = std::function<void(unsigned long code, const std::string& description)>;

    CertificateStorage();
    ~CertificateStorage();
    CertificateStorage(const CertificateStorage&) = delete;
    CertificateStorage& operator=(const CertificateStorage&) = delete;

    void SetOnError(ErrorHandler handler) { m_onError = std::move(handler); }

    // "pkcs11:///" + driver path + "?slot=" n; n = -1 selects no slot yet.
    Status Open(const std::string& uri);
    // The slots of the driver, one a line (their descriptions), in slot-list order.
    Result<std::string> ListStores();
    // "PKCS11SlotTokenPresent[n]" -> "TRUE" when slot n holds an initialised token, else "FALSE";
    // "PKCS11SlotDescription[n]" -> the slot's description; "PKCS11SlotTokenLabel[n]" -> the token's
    // label; "PKCS11SlotUserPinState[n]" -> what the token says of the user PIN's remaining tries:
    // "LOCKED", "FINAL_TRY", "COUNT_LOW" or "OK" (also for tokens that do not count);
    // "PKCS11Slot=n" selects slot n and reads its public certificates -> "".
    Result<std::string> Config(const std::string& setting);
    // The number of slots of the last ListStores.
    std::size_t SlotCount() const { return m_slots.size(); }
    // The first of those slots that holds an initialised token (PKCS11SlotTokenPresent), if any.
    Result<std::optional<std::size_t>> FirstSlotWithToken();
    // sessionType 1 is the normal user (CKU_USER). The PIN is held, for keys that ask for it again at
    // every signature, until Logout or Close.
    Status Login(int sessionType, const std::string& pin, bool readOnly);
    Status Logout();
    // Adds the certificates in `data` (DER or PEM), which then have no private key here.
    Status ImportFromStream(std::span<const std::uint8_t> data);

    const std::vector<Certificate>& Certificates() const { return m_certificates; }
    // The first certificate the system signs with (IsSigningCertificate), if any.
    std::optional<std::size_t> FirstSigningCertificate() const;
    // Empties the certificate list.
    void Clear();
    // Logs out, closes the session, releases the driver and forgets the PIN and the certificates.
    void Close();
    bool Opened() const { return m_opened; }
    bool LoggedIn() const { return m_session && m_session->loggedIn; }

    // A device that signs with the private key of certificate `index` (logged-in token only).
    Result<std::unique_ptr<SignatureDevice>> CreateSignatureDevice(std::size_t index);

private:
    Error Report(Error error);
    Result<std::vector<CK_SLOT_ID>> ReadSlots();
    Status SelectSlot(std::size_t index);
    Status OpenSession(bool readOnly);
    // Logs out and closes the PKCS#11 session of the selected slot, which stays selected.
    void EndSession();
    void CloseSession();
    Status ReloadCertificates();

    ErrorHandler m_onError;
    bool m_opened = false;
    std::shared_ptr<Pkcs11Module> m_module;
    std::vector<CK_SLOT_ID> m_slots;
    std::shared_ptr<TokenSession> m_session;
    std::vector<Certificate> m_certificates;
};

} // namespace telvar::engine
