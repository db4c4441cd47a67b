/*
 * Serves the signing-device window with logic apart from its widgets. ConfiguraSmartCard works
 * through a CertificateStorage in a fixed order: it closes what the shared session holds, opens
 * the driver, counts slots, reads each slot's token flag and description, selects the last slot
 * with a token, and reads its certificates into a TElencoSmartCard. VerificaDriverPKCS11 tries to
 * load a chosen driver file as a module. ScadutoCert turns a validity end into a note. The Applica
 * functions copy a validated choice into the configuration record and report whether they changed
 * it.
 */
#include "app/session/DeviceConfiguration.h"

#include "foundation/WipeSecret.h"
#include "foundation/uLogger.h"
#include "signing/engine/pkcs11/CertificateStorage.h"
#include "signing/engine/pkcs11/Pkcs11Module.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("FormConfSignature");

QString FromStd(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

TElencoSmartCard ConfiguraSmartCard(engine::CertificateStorage& storage, bool trovataSC, std::optional<int> certNum,
                                    const QString& driver)
{
    const QString routine = QStringLiteral("ConfiguraSmartCard");
    LogScope scope(kUnit, routine);
    // The error handler is set before any early return, so each library failure below is logged
    // with its code and description under this unit.
    storage.SetOnError([](unsigned long code, const std::string& description) {
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("Error"),
                     QStringLiteral("ErrorCode: ") + QString::number(code) + QStringLiteral(" Description: ") +
                         FromStd(description));
    });

    TElencoSmartCard elenco;
    // Without a detected card the default record comes back: ok false, nessunoSlot false, nothing
    // listed or chosen.
    if (!trovataSC)
        return elenco;

    TFirmaCommonCode& session = FirmaCommonCode();
    session.CloseStorage(storage);
    // On failure the storage is closed and a fresh default record is returned, dropping any slots
    // already gathered, so ok is false.
    const auto fail = [&]() {
        storage.Close();
        TElencoSmartCard failed;
        return failed;
    };

    if (!storage.Open("pkcs11:///" + driver.toStdString() + "?slot=-1"))
        return fail();
    const engine::Result<std::string> stores = storage.ListStores();
    if (!stores)
        return fail();
    // Zero slots is told apart from a library failure: ok stays false but nessunoSlot is true.
    if (storage.SlotCount() == 0) {
        storage.Close();
        elenco.nessunoSlot = true;
        return elenco;
    }

    for (std::size_t n = 0; n < storage.SlotCount(); ++n) {
        // Per-slot settings are read by indexed keys, e.g. "PKCS11SlotTokenPresent[2]".
        const std::string index = "[" + std::to_string(n) + "]";
        const engine::Result<std::string> present = storage.Config("PKCS11SlotTokenPresent" + index);
        if (!present)
            return fail();
        // The flag is compared case-insensitively with "TRUE". Slots without a token are skipped,
        // so slotNumbers can have gaps, e.g. {0, 2}.
        if (QString::fromStdString(*present).toUpper() != QLatin1String("TRUE"))
            continue;
        const engine::Result<std::string> description = storage.Config("PKCS11SlotDescription" + index);
        if (!description)
            return fail();
        elenco.slotNumbers.append(static_cast<int>(n));
        elenco.slotDescriptions.append(FromStd(*description));
    }
    // ok is true once every slot was read, even when no slot holds a token; that case then returns
    // closed with empty lists.
    elenco.ok = true;
    if (elenco.slotNumbers.isEmpty()) {
        storage.Close();
        return elenco;
    }

    // The certificates shown are those of the last slot holding a token. Only public objects are
    // read: listing never asks for, nor uses, a PIN.
    elenco.slotCertificati = elenco.slotNumbers.last();
    // The slot is selected through a configuration string: with slots {0, 2} this sends
    // "PKCS11Slot=2".
    if (!storage.Config("PKCS11Slot=" + std::to_string(elenco.slotCertificati)))
        return fail();
    const auto& certificates = storage.Certificates();
    for (std::size_t i = 0; i < certificates.size(); ++i) {
        TDatiCertNew dati;
        if (!session.ExtractCertInfo(storage, static_cast<int>(i), dati))
            return fail();
        elenco.certificati.append(dati.Subject);
        // With certNum, a position matches by equality, and certificatoScelto is set to certNum on
        // every pass whether or not that position exists. Without it, any certificate carrying the
        // non-repudiation bit qualifies.
        const bool chosen =
            certNum ? *certNum == static_cast<int>(i) : (dati.KeyUsage & engine::KeyUsageNonRepudiation) != 0;
        if (certNum)
            elenco.certificatoScelto = *certNum;
        if (chosen) {
            // A later qualifying certificate wins over an earlier one.
            if (!certNum)
                elenco.certificatoScelto = static_cast<int>(i);
            TDatiCertificato signer;
            session.SetDatiCert(dati, signer);
            elenco.datiCert = signer;
        }
    }
    // A requested position past the certificates read is reset here: certNum 5 with 3 certificates
    // gives -1, and datiCert stays empty because no position matched.
    if (elenco.certificatoScelto >= elenco.certificati.size())
        elenco.certificatoScelto = -1;
    // Logging out leaves the storage open on the chosen slot for the caller.
    if (storage.Opened())
        (void)storage.Logout();
    WriteLogLine(TLogKind::Info, kUnit, routine,
                 QString::number(elenco.slotNumbers.size()) + QStringLiteral(" slot, ") +
                     QString::number(elenco.certificati.size()) + QStringLiteral(" certificati"));
    return elenco;
}

QString VerificaDriverPKCS11(const QString& path)
{
    const QFileInfo info(path);
    // A device node or a folder handed to dlopen could block or crash; only a regular file is tried.
    if (path.isEmpty() || !info.exists() || !info.isFile())
        return QString::fromUtf8(kDriverNonCorretto);
    // The file is loaded from its absolute path, and only the success of the load matters: the
    // module is released when the function returns.
    const auto module = engine::Pkcs11Module::Load(info.absoluteFilePath().toStdString());
    if (!module) {
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("VerificaDriverPKCS11"),
                     path + QStringLiteral(": ") + FromStd(module.error().message));
        return QString::fromUtf8(kDriverNonCorretto);
    }
    return {};
}

QString ScadutoCert(const QString& validTo, const QDateTime& now)
{
    // "YYYY-MM-DD hh:mm:ss" at fixed positions; anything else shows no note rather than a wrong one.
    static const QRegularExpression layout(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})"));
    const QRegularExpressionMatch m = layout.match(validTo);
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // Impossible values pass the pattern but fail here, e.g. "2023-02-30" or hour 25, and give no
    // note.
    if (!date.isValid() || !time.isValid())
        return {};
    const QDateTime end(date, time, QTimeZone::utc());
    // An end equal to now already counts as expired.
    if (end <= now)
        return QStringLiteral("   Il Certificato è scaduto !!");
    // Whole days are truncated: 36 hours left gives "Scade tra 1 giorni", and less than a day
    // gives 0.
    const qint64 days = now.secsTo(end) / 86400;
    return QStringLiteral("  Scade tra ") + QString::number(days) + QStringLiteral(" giorni.");
}

bool ApplicaSmartCard(TRec_GV& gv, const TSceltaSmartCard& scelta)
{
    if (scelta.posizioneCertificato < 0 || scelta.certificato.isEmpty())
        return false;
    gv.TipoSSCD = TipoSSCDCode::SmartCard;
    gv.SC_Verificata = true;
    gv.SC_DriverPKCS11 = scelta.driver;
    gv.SC_Slot = scelta.slot;
    gv.SC_Cert = scelta.certificato;
    gv.SC_ATR = scelta.atr;
    // A positive position is stored one lower and 0 is kept: 1 gives 0, 3 gives 2, 0 gives 0.
    gv.SC_CertNum = scelta.posizioneCertificato > 0 ? scelta.posizioneCertificato - 1 : scelta.posizioneCertificato;
    gv.SignatureSec = 0.5f;
    return true;
}

bool ApplicaFirmaRemota(TRec_GV& gv, const QString& dominio, const QString& user, int providerIndex)
{
    // Only the user is required; an empty domain is stored as given.
    if (user.isEmpty())
        return false;
    gv.TipoSSCD = TipoSSCDCode::FirmaRemota;
    gv.FR_Verificata = true;
    gv.FR_Dominio = dominio;
    gv.FR_UserName = user;
    gv.FR_PoviderIndex = providerIndex;
    gv.SignatureSec = 0.5f;
    return true;
}

bool ApplicaFirmaAutomatica(TRec_GV& gv, const QString& delegato, const QString& user)
{
    if (delegato.isEmpty() || user.isEmpty())
        return false;
    gv.TipoSSCD = TipoSSCDCode::FirmaAutomatica;
    gv.SignatureSec = 0.5f;
    gv.FA_Verificata = true;
    gv.FA_Delegato = delegato;
    gv.FA_User = user;
    // The stored password is wiped and emptied every time these fields are applied.
    WipeSecret(gv.FA_Password);
    gv.FA_Password.clear();
    return true;
}

} // namespace telvar
