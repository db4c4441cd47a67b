#pragma once

#include "app/session/uFirmaCommonCode.h"
#include "signing/engine/Result.h"
#include "signing/engine/SignatureDevice.h"

#include <QString>

#include <functional>
#include <memory>

namespace telvar {

struct TRec_GV;

namespace engine {
class CertificateStorage;
}

// The configuration fields that opening a signing device reads, taken once for a batch.
struct DeviceSettings {
    QString SC_DriverPKCS11; // smart card: the PKCS#11 driver
    QString SC_Cert;         // smart card: the certificate saved in the device window (by subject)
    QString SC_Slot;         // smart card: the slot saved beside it
    QString FR_UserName;     // remote signature: the user name offered in the credentials window
    QString FR_Dominio;      // remote signature: the user's domain
    QString FA_User;         // automatic signature: the certificate owner
    QString FA_Delegato;     // automatic signature: the delegate

    static DeviceSettings From(const TRec_GV& gv);
};

// What a batch signs with, from the opening of its device to the end of the batch: the certificate
// storage (logged in for a token), the signing certificate with the signer's data, the device that
// signs, and for a service the client with the identity and its secrets. Destroying the session
// ends it on every path: the device is let go, the service session is closed (closesession), the
// secrets are wiped and the storage is emptied and closed.
class SigningSession {
public:
    // What a service keeps for the length of a session; its destructor ends the session there.
    class Service {
    public:
        virtual ~Service() = default;
    };

    SigningSession();
    ~SigningSession();
    SigningSession(const SigningSession&) = delete;
    SigningSession& operator=(const SigningSession&) = delete;

    engine::CertificateStorage& Storage() { return *m_storage; }

    // The signing certificate's position in the storage, and what it says of the signer.
    int IndiceCertificato() const { return m_certIndex; }
    const TDatiCertNew& DatiCertificato() const { return m_datiCertificato; }
    const TDatiCertificato& DatiCert() const { return m_datiCert; }
    // The signer description (DescrizioneFirmatario) of the certificate.
    const QString& DatiFirmatario() const { return m_descrizione; }

    // The device that signs, made when the session opened; null when the device kind could not make
    // one (ErroreDispositivo says why).
    engine::SignatureDevice* Dispositivo() { return m_device.get(); }
    const engine::Error& ErroreDispositivo() const { return m_deviceError; }
    // A new device over the same key, for a signer that looks the key up again for each file (a token
    // pulled meanwhile is then reported as a missing key); an error once the session has ended.
    using FabbricaDispositivo = std::function<engine::Result<std::unique_ptr<engine::SignatureDevice>>()>;
    engine::Result<std::unique_ptr<engine::SignatureDevice>> CreaDispositivo();

    // Used by the device kinds while they open the session.
    // Takes the certificate at index as the signing one and reads the signer's data from it; false
    // when the storage holds no certificate there.
    bool ImpostaCertificato(int index);
    // How the device is made; the session's own device is made at once.
    void ImpostaDispositivo(FabbricaDispositivo fabbrica);
    void ImpostaServizio(std::unique_ptr<Service> service) { m_service = std::move(service); }
    Service* Servizio() { return m_service.get(); }

    // Ends the session now; the destructor does nothing more afterwards.
    void Chiudi();

private:
    std::unique_ptr<engine::CertificateStorage> m_storage;
    std::unique_ptr<Service> m_service;
    FabbricaDispositivo m_fabbrica;
    std::unique_ptr<engine::SignatureDevice> m_device;
    engine::Error m_deviceError{engine::ErrorCode::NoCertificate, "no signing device was made"};
    int m_certIndex = -1;
    TDatiCertNew m_datiCertificato;
    TDatiCertificato m_datiCert;
    QString m_descrizione;
};

// How opening a session ended: the session, or why there is none.
struct AperturaSessione {
    std::unique_ptr<SigningSession> sessione; // null when the device was not opened
    bool annullata = false;                   // the user chose not to sign (nothing to report)
    QString motivo;                           // why opening failed, for the user (may be empty)
};

} // namespace telvar
