#pragma once

// What the signing-device window does apart from its widgets: listing the slots and certificates of a
// PKCS#11 driver without a PIN, checking a driver picked by hand, the expiry note of a certificate and
// the configuration fields "Salva" writes for each device kind.

#include "app/session/uFirmaCommonCode.h"
#include "foundation/uGlobalDefinitions.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace telvar {

namespace engine {
class CertificateStorage;
}

// The slots and certificates offered by a driver, as the smart-card tab shows them.
struct TElencoSmartCard {
    bool ok = false;              // the listing ran: the driver answered with at least one slot
    bool nessunoSlot = false;     // the driver loaded but listed no slot ("SmartCard non presente o Driver errato.")
    QStringList slotDescriptions; // the slots holding a token, in slot order; the first is shown
    QList<int> slotNumbers;       // their numbers in the driver's slot list
    int slotCertificati = -1;     // the slot the certificates come from: the last one holding a token
    QStringList certificati;      // subjects of that slot's certificates, in the token's order
    int certificatoScelto = -1;   // the preselected position in `certificati`, -1 for none
    std::optional<TDatiCertificato> datiCert; // the signer record of the preselected certificate
};

// Lists the slots of `driver` holding a token and the certificates of the last of them. Without
// `certNum` the last certificate with the non-repudiation usage is preselected; with it, that
// position. Reads only public objects: it never logs in. The storage is closed first and left open
// on that slot (logged out) for the caller; any library failure closes it and yields ok false.
TElencoSmartCard ConfiguraSmartCard(engine::CertificateStorage& storage, bool trovataSC, std::optional<int> certNum,
                                    const QString& driver);

// Empty when `path` names a regular file that loads as a PKCS#11 module; otherwise the text to show.
QString VerificaDriverPKCS11(const QString& path);
inline constexpr char kDriverNonCorretto[] = "Il driver selezionato non ècorretto.";

// The expiry note after "Valido fino a:" for a ValidTo of the layout "YYYY-MM-DD hh:mm:ss" (UTC):
// "   Il Certificato è scaduto !!" or "  Scade tra N giorni.". A text that is not such a moment
// gives no note.
QString ScadutoCert(const QString& validTo, const QDateTime& now = QDateTime::currentDateTimeUtc());

// The smart-card fields written by "Salva"; false (record untouched) when no certificate is chosen.
struct TSceltaSmartCard {
    QString driver;
    QString slot;        // the selected slot's text
    QString certificato; // the selected certificate's text
    int posizioneCertificato = -1;
    QString atr; // the detected ATR
};
bool ApplicaSmartCard(TRec_GV& gv, const TSceltaSmartCard& scelta);
// The remote-signature fields; false (record untouched) with an empty user.
bool ApplicaFirmaRemota(TRec_GV& gv, const QString& dominio, const QString& user, int providerIndex);
// The automatic-signature fields; false (record untouched) when delegate or user is empty. The
// delegate's password is dropped from memory.
bool ApplicaFirmaAutomatica(TRec_GV& gv, const QString& delegato, const QString& user);

} // namespace telvar
