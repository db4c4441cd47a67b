/*
 * Holds one batch's signing state: ImpostaCertificato fills the signer data from the storage,
 * ImpostaDispositivo keeps the factory and makes the session's own device at once, and Chiudi,
 * which the destructor also runs, releases everything in dependency order.
 */
#include "app/session/SigningSession.h"

#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

namespace telvar {

DeviceSettings DeviceSettings::From(const TRec_GV& gv)
{
    return {gv.SC_DriverPKCS11, gv.SC_Cert, gv.SC_Slot, gv.FR_UserName, gv.FR_Dominio, gv.FA_User, gv.FA_Delegato};
}

SigningSession::SigningSession() : m_storage(std::make_unique<engine::CertificateStorage>()) {}

SigningSession::~SigningSession()
{
    Chiudi();
}

bool SigningSession::ImpostaCertificato(int index)
{
    // On failure the index and signer data keep their previous values (index -1 for a new
    // session).
    if (!TFirmaCommonCode::ExtractCertInfo(*m_storage, index, m_datiCertificato))
        return false;
    m_certIndex = index;
    TFirmaCommonCode::SetDatiCert(m_datiCertificato, m_datiCert);
    m_descrizione = DescrizioneFirmatario(m_datiCert);
    return true;
}

void SigningSession::ImpostaDispositivo(FabbricaDispositivo fabbrica)
{
    m_fabbrica = std::move(fabbrica);
    auto device = CreaDispositivo();
    if (device) {
        m_device = std::move(device).value();
        return;
    }
    // The failure is kept for ErroreDispositivo; on success the default error text stays as it
    // was.
    m_device.reset();
    m_deviceError = device.error();
}

engine::Result<std::unique_ptr<engine::SignatureDevice>> SigningSession::CreaDispositivo()
{
    if (!m_fabbrica)
        return engine::Error{engine::ErrorCode::NoCertificate, "the signing session has ended"};
    return m_fabbrica();
}

void SigningSession::Chiudi()
{
    // The device signs through the service and the storage: it goes first. The service then ends its
    // own session, and the token is logged out last.
    m_device.reset();
    // Clearing the factory makes every later CreaDispositivo call fail with the ended-session
    // error.
    m_fabbrica = nullptr;
    m_service.reset();
    if (m_storage)
        TFirmaCommonCode::CloseStorage(*m_storage);
}

} // namespace telvar
