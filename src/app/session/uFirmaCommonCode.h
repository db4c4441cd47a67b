#pragma once

#include "app/session/TokenSession.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace telvar {

namespace engine {
class CertificateStorage;
}

// The properties of one certificate as the storage reports them, copied field by field.
struct TDatiCertNew {
    bool CA = false;
    QByteArray CAKeyID;
    QString Curve;
    QString Fingerprint;
    QString FriendlyName;
    QString HashAlgorithm;
    QString Issuer;
    QString IssuerRDN;
    QString KeyAlgorithm;
    int KeyBits = 0;
    QString KeyFingerprint;
    int KeyUsage = 0;
    bool KeyValid = false;
    QString OCSPLocations;
    bool OCSPNoCheck = false;
    int Origin = 0;
    QString PolicyIDs;
    QByteArray PrivateKeyBytes;
    bool PrivateKeyExists = false;
    bool PrivateKeyExtractable = false;
    QByteArray PublicKeyBytes;
    bool SelfSigned = false;
    QByteArray SerialNumber;
    QString SigAlgorithm;
    QString Subject;
    QString SubjectAlternativeName;
    QByteArray SubjectKeyID;
    QString SubjectRDN;
    QString ValidFrom;
    QString ValidTo;
};

// The signer's data as the rest of the program uses them.
struct TDatiCertificato {
    QString Subject;
    QString CF;
    QString GN;
    QString SN;
    QString Title;
    QString Organization;
    QString OrganizationUnit;
    QString OrganizationUnit1;
    QString OrganizationUnit2;
    QString OrganizationUnit3;
    QString Country;
    QString SerialNumber;
    int KeyUsage = 0;
    QString SignDate;
    QString ValidFrom;
    QString ValidTo;
    QString Issuer;
    QString IssuerCommonName;
    QString IssuerUniqueID;
    QString IssuerCountry;
    QString Version;
    QString SignatureAlgorithm;
    bool Self_signed = false;
    QString SubjectFull;
};

// The "SignDate" value of a fresh signer description, replaced by the signing time.
inline constexpr char kSignDatePlaceholder[] = "yyyy/mm/dd hh:nn:ss";

class SigningSession;
struct DeviceSettings;

// The signing session's facade: opens the device of a batch as a SigningSession, tells the user when
// it could not, and keeps the certificate data of the last activation for the windows that show
// them. One instance per process (FirmaCommonCode()); GUI thread only.
class TFirmaCommonCode {
public:
    // Opens the device of kind TipoSSCD with the settings given. The session holds the storage with
    // the signing certificate, the signer description and the device; null when the device was not
    // opened, after the user has been told why (nothing is said when the user cancelled).
    std::unique_ptr<SigningSession> AttivaFirma(quint8 TipoSSCD, const DeviceSettings& settings);

    // Fills both records from the certificate at the signing-certificate index and returns the
    // signer description (empty when there is no such certificate).
    QString GetCertificateInfo(engine::CertificateStorage& FCertStorage, TDatiCertNew& DatiCertificato,
                               TDatiCertificato& DatiCert);
    // Copies the properties of certificate CertIndex; false when there is none at that index.
    static bool ExtractCertInfo(const engine::CertificateStorage& FCertStorage, int CertIndex, TDatiCertNew& DatiCert);
    // Derives the signer record from the certificate record. Returns 0.
    static int SetDatiCert(const TDatiCertNew& DatiCertificato, TDatiCertificato& DatiCert);
    // Empties and closes the storage when it is open.
    static void CloseStorage(engine::CertificateStorage& CertStorage);

    // The signing certificate's position in the storage's certificate list, as of the last activation
    // (or verification of the device window).
    int IndiceCertificatoFirma() const { return m_certIndex; }
    void SetIndiceCertificatoFirma(int index) { m_certIndex = index; }

    // The records of the last activation.
    TDatiCertNew& DatiCertificato() { return m_datiCertificato; }
    TDatiCertificato& DatiCert() { return m_datiCert; }

private:
    int m_certIndex = -1;
    TDatiCertNew m_datiCertificato;
    TDatiCertificato m_datiCert;
};

// The user's words for a PIN the token refused: "Errore: PIN Errato" (or that the PIN is locked)
// with the tries left when the token reports them.
QString TestoPinRifiutato(bool bloccato, PinTries tentativi);

// The session of this process.
TFirmaCommonCode& FirmaCommonCode();

// The signer description: a one-line JSON object with "SignDate" holding kSignDatePlaceholder.
QString DescrizioneFirmatario(const TDatiCertificato& DatiCert);

// The description with the "SignDate" placeholder replaced by a 19-character time text; the text
// is returned unchanged when it holds no placeholder.
QString ImpostaSignDate(const QString& descrizione, const QString& dataFirma);

// The value of a key such as "SN=" in an RDN text "/C=IT/SN=...": the rest of the first part that
// contains the key; empty when that part says "NON PRESENTE" or no part has the key.
QString ValoreRdn(const QString& rdn, const QString& key);

// "0C11..." style hexadecimal pairs to characters; a pair that is not hexadecimal gives code 0.
QString DecodificaCoppieHex(const QString& hex);

// Serial number bytes as "01 A2 0F " (two upper-case digits and a blank per byte).
QString TestoSerialNumber(const QByteArray& serial);

} // namespace telvar
