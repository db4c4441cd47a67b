// The signer's data taken from a certificate: RDN parsing, the organisation-identifier fallback,
// the serial text and the signer description, from subject texts and from real certificates.

#include "TestTools.h"
#include "app/session/uFirmaCommonCode.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace telvar;

namespace {

// Upper-case hexadecimal text of the bytes, used to write an RDN value in its '#'-prefixed hex
// form.
QString HexOf(const QByteArray& text)
{
    return QString::fromLatin1(text.toHex().toUpper());
}

// A self-signed certificate made by openssl with the given subject and serial; its DER.
QByteArray MakeCertificate(const QString& dir, const QString& subject, const QString& serial)
{
    // Runs openssl req to make a self-signed P-256 certificate with no key passphrase and a UTF-8
    // subject, valid for 30 days, with a critical nonRepudiation key usage. It writes the key and
    // the DER certificate into dir.
    const QString cert = dir + QStringLiteral("/cert.der");
    const telvar::test::ToolResult openssl =
        telvar::test::RunTool(QStringLiteral("openssl"), {"req",
                                                          "-x509",
                                                          "-newkey",
                                                          "ec",
                                                          "-pkeyopt",
                                                          "ec_paramgen_curve:P-256",
                                                          "-nodes",
                                                          "-keyout",
                                                          dir + "/key.pem",
                                                          "-subj",
                                                          subject,
                                                          "-utf8",
                                                          "-set_serial",
                                                          serial,
                                                          "-days",
                                                          "30",
                                                          "-outform",
                                                          "DER",
                                                          "-out",
                                                          cert,
                                                          "-addext",
                                                          "keyUsage=critical,nonRepudiation"});
    // On failure the tool's errors are logged and an empty array is returned, which the caller's
    // QVERIFY then rejects.
    if (openssl.exitCode != 0) {
        qWarning() << openssl.errors;
        return {};
    }
    return telvar::test::ReadAll(cert);
}

} // namespace

class TstSessionCertData : public QObject {
    Q_OBJECT

private slots:
    void setDatiCertFromRdn_data()
    {
        QTest::addColumn<QString>("subjectRdn");
        QTest::addColumn<QString>("cf");
        QTest::addColumn<QString>("gn");
        QTest::addColumn<QString>("sn");
        QTest::addColumn<QString>("organization");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("country");

        // The organisation identifier given by OID, with its value in hex form after '#', as
        // certificate engines print values they do not render as text.
        const QString orgId = QStringLiteral("2.5.4.97=#0C11") + HexOf("VATIT-12345678901");
        // In this subject text S is the surname and SN the serial, as the expected values show: SN
        // fills CF, S fills sn and G fills gn.
        QTest::newRow("qualified person") << "/C=IT/S=ROSSI/G=MARIO/SN=TINIT-AAAAAA00A00A000A/CN=ROSSI MARIO"
                                          << "TINIT-AAAAAA00A00A000A"
                                          << "MARIO"
                                          << "ROSSI"
                                          << ""
                                          << ""
                                          << "IT";
        // With no serial the CF falls back to the organisation identifier's hex value decoded to
        // text; O and OU fill organization and unit.
        QTest::newRow("organisation identifier fallback")
            << "/C=IT/O=ACME S.p.A./OU=Ufficio Legale/" + orgId + "/CN=ACME"
            << "VATIT-12345678901"
            << ""
            << ""
            << "ACME S.p.A."
            << "Ufficio Legale"
            << "IT";
        // A serial reading "NON PRESENTE" is treated as absent, so the organisation identifier
        // fallback applies.
        QTest::newRow("serial NON PRESENTE") << "/C=IT/SN=NON PRESENTE/" + orgId + "/G=LUCIA/S=BIANCHI"
                                             << "VATIT-12345678901"
                                             << "LUCIA"
                                             << "BIANCHI"
                                             << ""
                                             << ""
                                             << "IT";
        // "NON PRESENTE" in the given name leaves GN empty too.
        QTest::newRow("given name NON PRESENTE") << "/C=IT/G=NON PRESENTE/S=VERDI/SN=TINIT-X"
                                                 << "TINIT-X"
                                                 << ""
                                                 << "VERDI"
                                                 << ""
                                                 << ""
                                                 << "IT";
        // Without a serial or an organisation identifier the CF stays empty.
        QTest::newRow("nothing to fall back on") << "/C=IT/CN=SERVER"
                                                 << ""
                                                 << ""
                                                 << ""
                                                 << ""
                                                 << ""
                                                 << "IT";
        // A pair that is not hexadecimal decodes to a zero character, while the pairs around it
        // still decode. The country is empty because the subject has no C.
        QTest::newRow("not hexadecimal pair")
            << "/2.5.4.97=#0C1156ZZ41" << QString(QStringLiteral("V") + QChar(0) + QStringLiteral("A")) << ""
            << ""
            << ""
            << ""
            << "";
    }

    void setDatiCertFromRdn()
    {
        QFETCH(QString, subjectRdn);
        TDatiCertNew cert;
        cert.Subject = QStringLiteral("subject text");
        cert.SubjectRDN = subjectRdn;
        cert.IssuerRDN = QStringLiteral("/C=DE/O=Test CA/CN=Telvar Test CA");
        cert.Issuer = QStringLiteral("C=DE, O=Test CA, CN=Telvar Test CA");
        cert.ValidFrom = QStringLiteral("2024-01-02 03:04:05");
        cert.ValidTo = QStringLiteral("2027-01-02 03:04:05");
        cert.SerialNumber = QByteArray::fromHex("01A20F");
        cert.KeyUsage = 2;
        cert.KeyAlgorithm = QStringLiteral("id-ecPublicKey");
        cert.SelfSigned = true;

        // Title and IssuerUniqueID are preset to show that SetDatiCert leaves them untouched.
        TDatiCertificato dati;
        dati.Title = QStringLiteral("kept");
        dati.IssuerUniqueID = QStringLiteral("kept too");
        QCOMPARE(FirmaCommonCode().SetDatiCert(cert, dati), 0);

        QTEST(dati.CF, "cf");
        QTEST(dati.GN, "gn");
        QTEST(dati.SN, "sn");
        QTEST(dati.Organization, "organization");
        QTEST(dati.OrganizationUnit, "unit");
        QTEST(dati.Country, "country");
        // SubjectFull is rebuilt from the parsed parts, e.g. "GN=MARIO/SN=ROSSI", and is "GN=/SN="
        // when both are empty.
        QCOMPARE(dati.SubjectFull, "GN=" + dati.GN + "/SN=" + dati.SN);
        QCOMPARE(dati.Subject, cert.Subject);
        // The issuer's common name and country come from IssuerRDN, not from the Issuer text.
        QCOMPARE(dati.IssuerCommonName, QStringLiteral("Telvar Test CA"));
        QCOMPARE(dati.IssuerCountry, QStringLiteral("DE"));
        QCOMPARE(dati.Issuer, cert.Issuer);
        // Serial bytes 01 A2 0F become upper-case hex pairs each followed by a space, including a
        // trailing one.
        QCOMPARE(dati.SerialNumber, QStringLiteral("01 A2 0F "));
        QCOMPARE(dati.ValidTo, cert.ValidTo);
        QCOMPARE(dati.KeyUsage, 2);
        QCOMPARE(dati.SignatureAlgorithm, cert.KeyAlgorithm);
        QVERIFY(dati.Self_signed);
        QVERIFY(dati.Version.isEmpty());
        QCOMPARE(dati.Title, QStringLiteral("kept"));
        QCOMPARE(dati.IssuerUniqueID, QStringLiteral("kept too"));
    }

    void descriptionHasFixedLayout()
    {
        TDatiCertificato d;
        d.Subject = QStringLiteral("CN=ROSSI MARIO");
        d.CF = QStringLiteral("TINIT-AAAAAA00A00A000A");
        d.GN = QStringLiteral("MARIO");
        d.SN = QStringLiteral("D'AMICO \"N\"");
        d.Organization = QStringLiteral("ACME");
        d.OrganizationUnit = QStringLiteral("Legale");
        d.Country = QStringLiteral("IT");
        d.ValidFrom = QStringLiteral("2024-01-02 03:04:05");
        d.ValidTo = QStringLiteral("2027-01-02 03:04:05");
        d.Issuer = QStringLiteral("CN=CA");
        d.IssuerCommonName = QStringLiteral("CA");
        d.IssuerCountry = QStringLiteral("IT");
        d.SerialNumber = QStringLiteral("10 01 ");
        d.SignatureAlgorithm = QStringLiteral("rsaEncryption");
        d.Self_signed = false;
        d.SubjectFull = QStringLiteral("GN=MARIO/SN=ROSSI");

        // The description is JSON with a fixed member order and 20 members. Dates use slashes
        // instead of dashes, quotes in values are escaped, and empty fields still appear. SignDate
        // holds the placeholder text "yyyy/mm/dd hh:nn:ss".
        const QString text = DescrizioneFirmatario(d);
        const char* expected =
            "{\"Subject\":\"CN=ROSSI MARIO\",\"CF\":\"TINIT-AAAAAA00A00A000A\",\"GN\":\"MARIO\","
            "\"SN\":\"D'AMICO \\\"N\\\"\",\"Title\":\"\",\"Organization\":\"ACME\","
            "\"OrganizationUnit\":\"Legale\",\"Country\":\"IT\",\"SignDate\":\"yyyy/mm/dd hh:nn:ss\","
            "\"Valid From\":\"2024/01/02 03:04:05\",\"Valid To\":\"2027/01/02 03:04:05\",\"Issuer\":\"CN=CA\","
            "\"IssuerCommonName\":\"CA\",\"IssuerUniqueID\":\"\",\"IssuerCountry\":\"IT\",\"Version\":\"\","
            "\"SerialNumber\":\"10 01 \",\"Signature algorithm\":\"rsaEncryption\",\"Self-signed\":false,"
            "\"SubjectFull\":\"GN=MARIO/SN=ROSSI\"}";
        QCOMPARE(text, QString::fromUtf8(expected));

        // The signing time goes 11 characters after the member name, and the result stays JSON.
        const QString dated = ImpostaSignDate(text, QStringLiteral("2026/12/12 23:59:01"));
        // Parsing the result checks that it is still valid JSON after the replacement.
        const QJsonObject json = QJsonDocument::fromJson(dated.toUtf8()).object();
        QCOMPARE(json.value("SignDate").toString(), QStringLiteral("2026/12/12 23:59:01"));
        QCOMPARE(json.value("SN").toString(), d.SN);
        QCOMPARE(json.size(), 20);
        // Once replaced there is no placeholder left to replace.
        QCOMPARE(ImpostaSignDate(dated, QStringLiteral("2000/01/01 00:00:00")), dated);

        // A subject that names the member, even with its quotes, does not take the date.
        d.Subject = QStringLiteral("CN=SignDate\":\"yyyy/mm/dd hh:nn:ss");
        // The Subject text contains the member name with quotes and the placeholder, yet only the
        // real SignDate member takes the date.
        const QJsonObject tricky =
            QJsonDocument::fromJson(
                ImpostaSignDate(DescrizioneFirmatario(d), QStringLiteral("2026/12/12 23:59:01")).toUtf8())
                .object();
        QCOMPARE(tricky.value("SignDate").toString(), QStringLiteral("2026/12/12 23:59:01"));
        QCOMPARE(tricky.value("Subject").toString(), d.Subject);
    }

    // Real certificates through the storage: the engine's RDN text must feed the parsing above.
    void realCertificates_data()
    {
        // Here the subjects use openssl's attribute names (SN for the surname, serialNumber,
        // organizationIdentifier). The expected values are the same as in the text rows, so the
        // engine's RDN text must map them onto that form.
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("cf");
        QTest::addColumn<QString>("gn");
        QTest::addColumn<QString>("sn");
        QTest::newRow("person") << "/C=IT/SN=ROSSI/GN=MARIO/serialNumber=TINIT-RSSMRA80A01H501U/CN=ROSSI MARIO"
                                << "TINIT-RSSMRA80A01H501U"
                                << "MARIO"
                                << "ROSSI";
        QTest::newRow("organisation") << "/C=IT/O=ACME S.p.A./organizationIdentifier=VATIT-12345678901/CN=ACME"
                                      << "VATIT-12345678901"
                                      << ""
                                      << "";
        QTest::newRow("serial NON PRESENTE")
            << "/C=IT/organizationIdentifier=VATIT-12345678901/serialNumber=NON PRESENTE/CN=X"
            << "VATIT-12345678901"
            << ""
            << "";
    }

    void realCertificates()
    {
        QFETCH(QString, subject);
        QTemporaryDir dir;
        // The serial 0x01A20F gives the same bytes as the text test, hence the same "01 A2 0F "
        // text.
        const QByteArray der = MakeCertificate(dir.path(), subject, QStringLiteral("0x01A20F"));
        QVERIFY(!der.isEmpty());

        engine::CertificateStorage storage;
        // Imports the single DER certificate. Index 0 then yields its data, and index 1 is past
        // the end, so that call returns false.
        QVERIFY(storage.ImportFromStream(
            std::span(reinterpret_cast<const std::uint8_t*>(der.constData()), static_cast<std::size_t>(der.size()))));
        TDatiCertNew cert;
        QVERIFY(FirmaCommonCode().ExtractCertInfo(storage, 0, cert));
        QVERIFY(!FirmaCommonCode().ExtractCertInfo(storage, 1, cert));
        TDatiCertificato dati;
        // The return value is not checked here; the fields below carry the checks.
        FirmaCommonCode().SetDatiCert(cert, dati);
        QTEST(dati.CF, "cf");
        QTEST(dati.GN, "gn");
        QTEST(dati.SN, "sn");
        QCOMPARE(dati.Country, QStringLiteral("IT"));
        QCOMPARE(dati.SerialNumber, QStringLiteral("01 A2 0F "));
        // The critical nonRepudiation usage requested from openssl must show up as the value 2 in
        // KeyUsage.
        QCOMPARE(dati.KeyUsage & 2, 2);
        QVERIFY(dati.Self_signed);
        // The device window reads the date parts at fixed positions.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                     .match(dati.ValidTo)
                     .hasMatch(),
                 qPrintable(dati.ValidTo));
    }
};

QTEST_GUILESS_MAIN(TstSessionCertData)
#include "tst_session_certdata.moc"
