#include "app/session/SigningDevices.h"

#include "app/UserPrompts.h"
#include "app/session/TokenSession.h"
#include "app/session/uFirmaCommonCode.h"
#include "foundation/WipeSecret.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <iterator>
#include <optional>
#include <string>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("uFirmaCommonCode");

QString FromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

AperturaSessione Annullata()
{
    AperturaSessione result;
    result.annullata = true;
    return result;
}

AperturaSessione NonAttivata(QString motivo)
{
    AperturaSessione result;
    result.motivo = std::move(motivo);
    return result;
}

// A PKCS#11 token: asks for the PIN, logs in to the slot holding the certificate saved in the device
// window (or the first slot with a token) and takes that certificate (or the first one with a
// private key and nonRepudiation).
class SmartCardDevice final : public SigningDeviceKind {
public:
    AperturaSessione Open(UserPrompts& prompts, const DeviceSettings& settings) override
    {
        const QString routine = QStringLiteral("AttivaFirmaSmartCardNew");
        LogScope scope(kUnit, routine);

        auto session = std::make_unique<SigningSession>();
        engine::CertificateStorage& storage = session->Storage();
        storage.SetOnError([](unsigned long code, const std::string& description) {
            WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("Error"),
                         QStringLiteral("ErrorCode: ") + QString::number(code) + QStringLiteral(" Description: ") +
                             FromStd(description));
        });

        std::optional<QString> typed = prompts.AskPin();
        if (!typed || typed->isEmpty())
            return Annullata();
        // The PIN stays only as long as the login needs it; the storage keeps its own copy for keys
        // that ask for it again at every signature.
        QString pin = std::move(*typed);
        std::string pinText = pin.toStdString();
        WipeSecret(pin);
        TokenSessionStep step = TokenSessionStep::OpenDriver;
        PinTries tentativi = PinTries::NotReported;
        TokenSessionRequest request;
        request.driver = settings.SC_DriverPKCS11.toStdString();
        request.savedCertificateSubject = settings.SC_Cert.toStdString();
        request.savedSlotDescription = settings.SC_Slot.toStdString();
        const engine::Result<std::size_t> chosen = OpenTokenSession(storage, request, pinText, &step, &tentativi);
        if (chosen) {
            const int index = static_cast<int>(*chosen);
            WriteLogLine(TLogKind::Info, kUnit, routine,
                         QStringLiteral("Certificato di firma: ") + QString::number(index) + QStringLiteral(" ") +
                             FromStd(storage.Certificates()[*chosen].Subject));
            session->ImpostaCertificato(index);
            const std::size_t key = *chosen;
            session->ImpostaDispositivo([&storage, key] { return storage.CreateSignatureDevice(key); });
            AperturaSessione result;
            result.sessione = std::move(session);
            return result;
        }
        // The session is let go with the failure: the storage is closed whatever step failed.
        const QString driver = settings.SC_DriverPKCS11;
        const QString messaggio = FromStd(chosen.error().message);
        switch (step) {
        case TokenSessionStep::OpenDriver:
            WriteLogLine(TLogKind::Error, kUnit, routine,
                         QStringLiteral("Driver PKCS#11 non utilizzabile: ") + driver + QStringLiteral(": ") +
                             messaggio);
            // The PIN was never used here: the driver (or the device behind it) failed.
            return NonAttivata(QStringLiteral("Errore: il driver del dispositivo di firma non può essere "
                                              "usato.\r\nDriver: ") +
                               driver + QStringLiteral("\r\n") + messaggio);
        case TokenSessionStep::FindToken:
            WriteLogLine(TLogKind::Error, kUnit, routine, QStringLiteral("Nessuno slot con una carta presente."));
            return NonAttivata(QStringLiteral("Errore: nessuna carta presente nel lettore.\r\nDriver: ") + driver);
        case TokenSessionStep::Login: {
            WriteLogLine(TLogKind::Error, kUnit, routine, QStringLiteral("Error reading SmartCard: ") + messaggio);
            const engine::ErrorCode code = chosen.error().code;
            if (code == engine::ErrorCode::PinIncorrect || code == engine::ErrorCode::PinLocked)
                return NonAttivata(TestoPinRifiutato(code == engine::ErrorCode::PinLocked, tentativi));
            return NonAttivata(QStringLiteral("Errore: la carta non ha risposto all'accesso.\r\nDriver: ") + driver +
                               QStringLiteral("\r\n") + messaggio);
        }
        case TokenSessionStep::ChooseCertificate:
            WriteLogLine(TLogKind::Error, kUnit, routine,
                         QStringLiteral("Nessun certificato con chiave privata e uso non ripudio."));
            return NonAttivata(
                QStringLiteral("Errore: sulla carta non c'è un certificato di firma (con chiave privata e uso non "
                               "ripudio)."));
        }
        return NonAttivata(QString());
    }
};

// The remote (2) and automatic (3) signatures before their kinds are registered (a program built
// without the remote flows, or tests of the table itself): opening fails with a log line, so no
// session is ever opened.
class RemoteDeviceNotAvailable final : public SigningDeviceKind {
public:
    explicit RemoteDeviceNotAvailable(quint8 code) : m_code(code) {}

    AperturaSessione Open(UserPrompts&, const DeviceSettings&) override
    {
        LogScope scope(kUnit, QStringLiteral("AttivaFirmaRemotaNonDisponibile"));
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("AttivaFirmaRemotaNonDisponibile"),
                     QStringLiteral("Firma remota non disponibile in questa versione. Tipo SSCD ") +
                         QString::number(m_code));
        return NonAttivata(QString());
    }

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

} // namespace telvar
