#include "app/session/SigningDevices.h"

#include "app/session/uFirmaCommonCode.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <iterator>
#include <string>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("uFirmaCommonCode");

class SmartCardDevice final : public SigningDeviceKind {
public:
    bool Activate(TFirmaCommonCode& session, engine::CertificateStorage& storage, QString& DatiFirmatarioStr) override
    {
        return session.AttivaFirmaSmartCardNew(storage, DatiFirmatarioStr);
    }

    engine::Result<std::unique_ptr<engine::SignatureDevice>> CreateDevice(const TFirmaCommonCode& session,
                                                                          engine::CertificateStorage& storage) override
    {
        const int index = session.IndiceCertificatoFirma();
        if (index < 0)
            return engine::Error{engine::ErrorCode::NoCertificate, "no signing certificate was chosen"};
        return storage.CreateSignatureDevice(static_cast<std::size_t>(index));
    }

    void CloseSession() override {} // the batch closes the token storage itself
};

// The remote (2) and automatic (3) signatures before their kinds are registered (a program built
// without the remote flows, or tests of the table itself): activation fails with a log line, so no
// session is ever opened.
class RemoteDeviceNotAvailable final : public SigningDeviceKind {
public:
    explicit RemoteDeviceNotAvailable(quint8 code) : m_code(code) {}

    bool Activate(TFirmaCommonCode&, engine::CertificateStorage&, QString& DatiFirmatarioStr) override
    {
        LogScope scope(kUnit, QStringLiteral("AttivaFirmaRemotaNonDisponibile"));
        DatiFirmatarioStr.clear();
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("AttivaFirmaRemotaNonDisponibile"),
                     QStringLiteral("Firma remota non disponibile in questa versione. Tipo SSCD ") +
                         QString::number(m_code));
        return false;
    }

    engine::Result<std::unique_ptr<engine::SignatureDevice>> CreateDevice(const TFirmaCommonCode&,
                                                                          engine::CertificateStorage&) override
    {
        return engine::Error{engine::ErrorCode::NotSupported,
                             "remote signing is not available in this build (device kind " + std::to_string(m_code) +
                                 ")"};
    }

    void CloseSession() override {} // never opened

private:
    quint8 m_code;
};

SigningDeviceKind* g_registered[4] = {};

} // namespace

void RegistraDispositivoFirma(quint8 TipoSSCD, SigningDeviceKind* kind)
{
    if (TipoSSCD < std::size(g_registered))
        g_registered[TipoSSCD] = kind;
}

SigningDeviceKind* SigningDeviceFor(quint8 TipoSSCD)
{
    if (TipoSSCD < std::size(g_registered) && g_registered[TipoSSCD])
        return g_registered[TipoSSCD];
    static SmartCardDevice smartCard;
    static RemoteDeviceNotAvailable remote(TipoSSCDCode::FirmaRemota);
    static RemoteDeviceNotAvailable automatic(TipoSSCDCode::FirmaAutomatica);
    switch (TipoSSCD) {
    case TipoSSCDCode::SmartCard:
        return &smartCard;
    case TipoSSCDCode::FirmaRemota:
        return &remote;
    case TipoSSCDCode::FirmaAutomatica:
        return &automatic;
    default:
        return nullptr;
    }
}

engine::Result<std::unique_ptr<engine::SignatureDevice>> DispositivoFirma(quint8 TipoSSCD,
                                                                          engine::CertificateStorage& storage)
{
    SigningDeviceKind* kind = SigningDeviceFor(TipoSSCD);
    if (!kind)
        return engine::Error{engine::ErrorCode::NotSupported, "no signing device of kind " + std::to_string(TipoSSCD)};
    return kind->CreateDevice(FirmaCommonCode(), storage);
}

} // namespace telvar
