/*
 * Activates a signing device for a batch and turns its certificate into signer data for the
 * windows and the signature. AttivaFirma finds the kind for the TipoSSCD code, opens it, copies
 * the session's certificate data into the singleton and shows at most one message box on failure.
 * ExtractCertInfo copies the engine certificate into TDatiCertNew. SetDatiCert derives
 * TDatiCertificato from its slash-separated RDN strings through ValoreRdn, and
 * DescrizioneFirmatario serialises that as JSON with a SignDate placeholder that ImpostaSignDate
 * fills later.
 */
#include "app/session/uFirmaCommonCode.h"

#include "app/UserPrompts.h"
#include "app/session/SigningDevices.h"
#include "app/session/SigningSession.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <nlohmann/json.hpp>

#include <QStringList>

#include <string>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("uFirmaCommonCode");

QString FromStd(const std::string& text)
{
    return QString::fromStdString(text);
}

QByteArray FromBytes(const engine::Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

int HexDigit(QChar c)
{
    // Value of one hexadecimal digit in either case, -1 for anything else: 'b' gives 11, 'g' gives
    // -1.
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

void MostraInformazione(const QString& text)
{
    Prompts().MessageDlg(text, TMsgDlgType::Information, Buttons(TMsgDlgBtn::OK));
}

} // namespace

TFirmaCommonCode& FirmaCommonCode()
{
    // A function-local static: it is built on the first call, and the language makes that first
    // construction thread-safe.
    static TFirmaCommonCode instance;
    return instance;
}

// The caller owns the returned session; null means the batch runs without signing, whether the
// user cancelled or opening failed.
std::unique_ptr<SigningSession> TFirmaCommonCode::AttivaFirma(quint8 TipoSSCD, const DeviceSettings& settings)
{
    const QString routine = QStringLiteral("AttivaFirma");
    LogScope scope(kUnit, routine);
    WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("Tipo SSCD ") + QString::number(TipoSSCD));

    AperturaSessione apertura;
    if (SigningDeviceKind* kind = SigningDeviceFor(TipoSSCD)) {
        apertura = kind->Open(Prompts(), settings);
    } else {
        // A null kind means the code names no device, for example 0 or a hand-edited value.
        const QString valore = QString::number(TipoSSCD);
        WriteLogLine(TLogKind::Error, kUnit, routine,
                     QStringLiteral("Errore: Tipo SSCD non riconosciuto. Valore settato ") + valore);
        apertura.motivo =
            QStringLiteral("Non è stato possibile firmare i documenti perché la firma non è stata "
                           "attivata.\r\nIl tipo SSCD ") +
            valore + QStringLiteral(" memorizzato nel file ini è sonosciuto.") + QStringLiteral("\r\n") +
            QStringLiteral("Reimpostare il tipo di firma con il menù SetUp Configurazione Firma Digitale.");
    }

    // Only a successful activation overwrites the singleton's data, so after a failure the windows
    // keep showing the previous one.
    if (apertura.sessione) {
        // The windows show the data of the last activation.
        m_certIndex = apertura.sessione->IndiceCertificato();
        m_datiCertificato = apertura.sessione->DatiCertificato();
        m_datiCert = apertura.sessione->DatiCert();
        return std::move(apertura.sessione);
    }
    const QString text = QStringLiteral("Errore: La firma non è stata attivata. Esco dal ciclo di firma");
    // Cancellation is checked before the reason, so it shows no box even when a reason is set.
    if (apertura.annullata) {
        // The user chose not to sign: not an error to report.
        WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("Attivazione annullata dall'utente."));
        return nullptr;
    }
    // Without a reason, an information box shows only the closing line; with one, an error box
    // shows the reason, a line break, then that line.
    WriteLogLine(TLogKind::Error, kUnit, routine, text);
    // One box: the reason, when there is one, then the line that the batch ends.
    if (apertura.motivo.isEmpty())
        MostraInformazione(text);
    else
        Prompts().MessageDlg(apertura.motivo + QStringLiteral("\r\n") + text, TMsgDlgType::Error,
                             Buttons(TMsgDlgBtn::OK));
    return nullptr;
}

// A lock from either source wins; otherwise a refused PIN gets a warning only for FinalTry or
// CountLow, so NotReported yields just the first line.
QString TestoPinRifiutato(bool bloccato, PinTries tentativi)
{
    if (bloccato || tentativi == PinTries::Locked)
        return QStringLiteral("Errore: PIN bloccato.\r\nIl PIN della carta è bloccato: sbloccarlo con il PUK.");
    QString text = QStringLiteral("Errore: PIN Errato");
    if (tentativi == PinTries::FinalTry)
        text += QStringLiteral("\r\nAttenzione: resta un solo tentativo, poi il PIN viene bloccato.");
    else if (tentativi == PinTries::CountLow)
        text += QStringLiteral("\r\nAttenzione: restano pochi tentativi prima che il PIN venga bloccato.");
    return text;
}

// Reads the certificate at the singleton's index from the last activation; on a bad index it
// returns an empty string and leaves both outputs as they were.
QString TFirmaCommonCode::GetCertificateInfo(engine::CertificateStorage& FCertStorage, TDatiCertNew& DatiCertificato,
                                             TDatiCertificato& DatiCert)
{
    LogScope scope(kUnit, QStringLiteral("GetCertificateInfo"));
    if (!ExtractCertInfo(FCertStorage, m_certIndex, DatiCertificato))
        return {};
    SetDatiCert(DatiCertificato, DatiCert);
    return DescrizioneFirmatario(DatiCert);
}

bool TFirmaCommonCode::ExtractCertInfo(const engine::CertificateStorage& FCertStorage, int CertIndex,
                                       TDatiCertNew& DatiCert)
{
    LogScope scope(kUnit, QStringLiteral("ExtractCertInfo"));
    const auto& certificates = FCertStorage.Certificates();
    // Rejects negatives before the unsigned cast, so an unset index of -1 is logged and refused
    // instead of being wrapped to a huge value.
    if (CertIndex < 0 || static_cast<std::size_t>(CertIndex) >= certificates.size()) {
        WriteLogLine(TLogKind::Error, kUnit, QStringLiteral("ExtractCertInfo"),
                     QStringLiteral("Nessun certificato all'indice ") + QString::number(CertIndex));
        return false;
    }
    // Field-by-field copy: byte fields become QByteArray and text fields become QString through
    // UTF-8 conversion.
    const engine::Certificate& c = certificates[static_cast<std::size_t>(CertIndex)];
    DatiCert.CA = c.CA;
    DatiCert.CAKeyID = FromBytes(c.CAKeyID);
    DatiCert.Curve = FromStd(c.Curve);
    DatiCert.Fingerprint = FromStd(c.Fingerprint);
    DatiCert.FriendlyName = FromStd(c.FriendlyName);
    DatiCert.HashAlgorithm = FromStd(c.HashAlgorithm);
    DatiCert.Issuer = FromStd(c.Issuer);
    DatiCert.IssuerRDN = FromStd(c.IssuerRDN);
    DatiCert.KeyAlgorithm = FromStd(c.KeyAlgorithm);
    DatiCert.KeyBits = c.KeyBits;
    DatiCert.KeyFingerprint = FromStd(c.KeyFingerprint);
    DatiCert.KeyUsage = c.KeyUsage;
    DatiCert.KeyValid = c.KeyValid;
    DatiCert.OCSPLocations = FromStd(c.OCSPLocations);
    DatiCert.OCSPNoCheck = c.OCSPNoCheck;
    DatiCert.Origin = c.Origin;
    DatiCert.PolicyIDs = FromStd(c.PolicyIDs);
    DatiCert.PrivateKeyBytes = FromBytes(c.PrivateKeyBytes);
    DatiCert.PrivateKeyExists = c.PrivateKeyExists;
    DatiCert.PrivateKeyExtractable = c.PrivateKeyExtractable;
    DatiCert.PublicKeyBytes = FromBytes(c.PublicKeyBytes);
    DatiCert.SelfSigned = c.SelfSigned;
    DatiCert.SerialNumber = FromBytes(c.SerialNumber);
    DatiCert.SigAlgorithm = FromStd(c.SigAlgorithm);
    DatiCert.Subject = FromStd(c.Subject);
    DatiCert.SubjectAlternativeName = FromStd(c.SubjectAlternativeName);
    DatiCert.SubjectKeyID = FromBytes(c.SubjectKeyID);
    DatiCert.SubjectRDN = FromStd(c.SubjectRDN);
    DatiCert.ValidFrom = FromStd(c.ValidFrom);
    DatiCert.ValidTo = FromStd(c.ValidTo);
    return true;
}

// Always returns 0; Title, IssuerUniqueID and any other field not assigned below keep what
// DatiCert already held.
int TFirmaCommonCode::SetDatiCert(const TDatiCertNew& DatiCertificato, TDatiCertificato& DatiCert)
{
    LogScope scope(kUnit, QStringLiteral("SetDatiCert"));
    const QString& subject = DatiCertificato.SubjectRDN;
    DatiCert.Subject = DatiCertificato.Subject;
    // Tax code from the SN= part; if that is empty, from the hex pairs after the second key,
    // decoded by DecodificaCoppieHex.
    DatiCert.CF = ValoreRdn(subject, QStringLiteral("SN="));
    if (DatiCert.CF.isEmpty())
        DatiCert.CF = DecodificaCoppieHex(ValoreRdn(subject, QStringLiteral("2.5.4.97=#0C11")));
    // Each ValoreRdn lookup takes the first slash-separated part that contains the key anywhere,
    // so the order of the parts matters.
    DatiCert.GN = ValoreRdn(subject, QStringLiteral("G="));
    DatiCert.SN = ValoreRdn(subject, QStringLiteral("S="));
    DatiCert.Organization = ValoreRdn(subject, QStringLiteral("O="));
    DatiCert.OrganizationUnit = ValoreRdn(subject, QStringLiteral("OU="));
    DatiCert.Country = ValoreRdn(subject, QStringLiteral("C="));

    DatiCert.ValidFrom = DatiCertificato.ValidFrom;
    DatiCert.ValidTo = DatiCertificato.ValidTo;
    DatiCert.Issuer = DatiCertificato.Issuer;
    DatiCert.IssuerCommonName = ValoreRdn(DatiCertificato.IssuerRDN, QStringLiteral("CN="));
    DatiCert.IssuerCountry = ValoreRdn(DatiCertificato.IssuerRDN, QStringLiteral("C="));

    DatiCert.Version.clear();
    // The serial bytes become spaced uppercase hex through TestoSerialNumber.
    DatiCert.SerialNumber = TestoSerialNumber(DatiCertificato.SerialNumber);
    DatiCert.KeyUsage = DatiCertificato.KeyUsage;
    DatiCert.SignatureAlgorithm = DatiCertificato.KeyAlgorithm;
    DatiCert.Self_signed = DatiCertificato.SelfSigned;
    // With GN X and SN Y this gives GN=X/SN=Y; empty values leave bare keys.
    DatiCert.SubjectFull =
        QStringLiteral("GN=") + DatiCert.GN + QStringLiteral("/") + QStringLiteral("SN=") + DatiCert.SN;
    return 0;
}

void TFirmaCommonCode::CloseStorage(engine::CertificateStorage& CertStorage)
{
    LogScope scope(kUnit, QStringLiteral("CloseStorage"));
    // Does nothing on a storage that is not open; otherwise clears it before closing it.
    if (!CertStorage.Opened())
        return;
    CertStorage.Clear();
    CertStorage.Close();
}

QString DescrizioneFirmatario(const TDatiCertificato& d)
{
    auto s = [](const QString& text) { return text.toStdString(); };
    // Dates are the certificate text with each '-' replaced by '/'.
    auto date = [&](const QString& text) { return s(QString(text).replace(QLatin1Char('-'), QLatin1Char('/'))); };
    // ordered_json keeps insertion order, so the members are written in the order they are
    // assigned below.
    nlohmann::ordered_json json;
    json["Subject"] = s(d.Subject);
    json["CF"] = s(d.CF);
    json["GN"] = s(d.GN);
    json["SN"] = s(d.SN);
    json["Title"] = s(d.Title);
    json["Organization"] = s(d.Organization);
    json["OrganizationUnit"] = s(d.OrganizationUnit);
    json["Country"] = s(d.Country);
    // The placeholder is written as is; ImpostaSignDate swaps it for the signing date later.
    json["SignDate"] = kSignDatePlaceholder;
    json["Valid From"] = date(d.ValidFrom);
    json["Valid To"] = date(d.ValidTo);
    json["Issuer"] = s(d.Issuer);
    json["IssuerCommonName"] = s(d.IssuerCommonName);
    json["IssuerUniqueID"] = s(d.IssuerUniqueID);
    json["IssuerCountry"] = s(d.IssuerCountry);
    json["Version"] = s(d.Version);
    json["SerialNumber"] = s(d.SerialNumber);
    json["Signature algorithm"] = s(d.SignatureAlgorithm);
    json["Self-signed"] = d.Self_signed;
    json["SubjectFull"] = s(d.SubjectFull);
    // QString::toStdString always yields valid UTF-8, so dump() cannot throw here.
    return QString::fromStdString(json.dump());
}

QString ImpostaSignDate(const QString& descrizione, const QString& dataFirma)
{
    // The member itself, quotes included: a value (a subject, say) may contain the word, but JSON
    // escapes its quotes, so it cannot contain this.
    const QString member = QStringLiteral("\"SignDate\":\"");
    // Only the first SignDate member is examined; if it is absent or no longer holds the
    // placeholder, the text comes back unchanged, so a description is filled only once.
    const qsizetype at = descrizione.indexOf(member);
    if (at < 0)
        return descrizione;
    const qsizetype start = at + member.size();
    // The placeholder's character count: the array's size less its terminating null.
    const qsizetype length = static_cast<qsizetype>(sizeof(kSignDatePlaceholder) - 1);
    if (descrizione.mid(start, length) != QLatin1String(kSignDatePlaceholder))
        return descrizione;
    QString result = descrizione;
    // Only the placeholder's characters are replaced; the rest of the JSON text is kept as it was.
    result.replace(start, length, dataFirma);
    return result;
}

QString ValoreRdn(const QString& rdn, const QString& key)
{
    // A leading '/' yields an empty first part, which never matches; the value runs from just
    // after the key to the end of its part, so key C= in part C=IT gives IT.
    const QStringList parts = rdn.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        const qsizetype at = part.indexOf(key);
        if (at < 0)
            continue;
        // A matching part that contains NON PRESENTE gives an empty value, and the search stops
        // there without trying later parts.
        if (part.contains(QStringLiteral("NON PRESENTE")))
            return {};
        return part.mid(at + key.size());
    }
    return {};
}

QString DecodificaCoppieHex(const QString& hex)
{
    QString result;
    result.reserve(hex.size() / 2);
    // Reads two characters at a time; an odd last character is dropped and a pair that is not hex
    // adds a NUL character, so 4142 gives AB and 4Z gives one NUL.
    for (qsizetype i = 0; i + 1 < hex.size(); i += 2) {
        const bool pair = HexDigit(hex[i]) >= 0 && HexDigit(hex[i + 1]) >= 0;
        result.append(QChar(pair ? HexDigit(hex[i]) * 16 + HexDigit(hex[i + 1]) : 0));
    }
    return result;
}

QString TestoSerialNumber(const QByteArray& serial)
{
    QString text;
    // Two uppercase hex digits and a space per byte, trailing space included: bytes 0x0A and 0xFF
    // give '0A FF ', and an empty serial gives an empty string.
    for (const char byte : serial)
        text += QStringLiteral("%1 ").arg(static_cast<quint8>(byte), 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

} // namespace telvar
