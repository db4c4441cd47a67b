// The signing session against SoftHSM tokens: the PIN, the slot, the login and the choice of the
// signing certificate, with the messages and log lines of each failure.

#include "HsmFixture.h"
#include "ListHost.h"
#include "LogFile.h"
#include "ProcessStateGuard.h"
#include "ScriptedPrompts.h"
#include "TestTools.h"
#include "app/session/SigningDevices.h"
#include "app/session/SigningSession.h"
#include "app/session/uFirmaCommonCode.h"
#include "foundation/DataFolder.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace telvar;
using telvar::test::ScriptedPrompts;

namespace {
const QString kNonAttivata = QStringLiteral("Errore: La firma non è stata attivata. Esco dal ciclo di firma");
const QString kPinErrato = QStringLiteral("Errore: PIN Errato");

} // namespace

class TstSessionToken : public QObject {
    Q_OBJECT

    std::optional<telvar::test::ProcessStateGuard> m_state;
    ScriptedPrompts m_prompts;
    std::optional<telvar::test::LogSince> m_log;

    // What this test function wrote to the log.
    QByteArray LogText() const { return m_log->text(); }

private slots:
    void initTestCase()
    {
        QVERIFY(EnsureDataFolder());
        SetPrompts(&m_prompts);
    }

    void init()
    {
        m_state.emplace(); // the configuration record and the rest back as they were after each test
        m_prompts = ScriptedPrompts();
        m_log.emplace();
        GV.TipoSSCD = TipoSSCDCode::SmartCard;
    }

    void cleanup() { m_state.reset(); }

    void choosesQualifiedCertificate_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("cf");
        QTest::addColumn<QString>("gn");
        QTest::addColumn<QString>("sn");
        QTest::addColumn<QString>("organization");
        // Through the ordered module the authentication certificate of FIRMA comes first.
        QTest::newRow("authentication certificate first") << "FIRMA" << 1 << "TINIT-RSSMRA80A01H501U"
                                                          << "MARIO"
                                                          << "ROSSI"
                                                          << "";
        QTest::newRow("ec key, utf-8 names") << "FIRMAEC" << 0 << "TINIT-DMCNCL75B12F205X" << QStringLiteral("NICOLÒ")
                                             << QStringLiteral("D'AMICO") << "ACME S.p.A.";
    }

    void choosesQualifiedCertificate()
    {
        QFETCH(QString, token);
        QFETCH(int, index);
        QTemporaryDir dir;
        const auto hsm = telvar::test::CopyHsmTokens(dir.path(), token);
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        GV.SC_DriverPKCS11 = hsm.orderedModule;
        m_prompts.pins = {hsm.pin};

        const std::unique_ptr<SigningSession> session =
            FirmaCommonCode().AttivaFirma(TipoSSCDCode::SmartCard, DeviceSettings::From(GV));
        QVERIFY(session);
        QCOMPARE(m_prompts.messages(), QStringList());
        QCOMPARE(session->IndiceCertificato(), index);
        QCOMPARE(FirmaCommonCode().IndiceCertificatoFirma(), index);
        QVERIFY(session->Dispositivo());
        engine::CertificateStorage& storage = session->Storage();
        const QString descrizione = session->DatiFirmatario();
        QVERIFY(storage.Opened());
        QVERIFY(storage.LoggedIn());
        for (int i = 0; i < index; ++i)
            QCOMPARE(storage.Certificates().at(static_cast<size_t>(i)).KeyUsage & engine::KeyUsageNonRepudiation, 0);

        const TDatiCertificato& dati = FirmaCommonCode().DatiCert();
        QCOMPARE(session->DatiCert().CF, dati.CF);
        QTEST(dati.CF, "cf");
        QTEST(dati.GN, "gn");
        QTEST(dati.SN, "sn");
        QTEST(dati.Organization, "organization");
        QCOMPARE(dati.Country, QStringLiteral("IT"));
        QCOMPARE(dati.IssuerCountry, QStringLiteral("IT"));
        QVERIFY(!dati.IssuerCommonName.isEmpty());
        QVERIFY(!dati.Self_signed);
        QCOMPARE(FirmaCommonCode().DatiCertificato().Subject, dati.Subject);

        const QJsonObject json = QJsonDocument::fromJson(descrizione.toUtf8()).object();
        QCOMPARE(json.value("CF").toString(), dati.CF);
        QCOMPARE(json.value("SubjectFull").toString(), "GN=" + dati.GN + "/SN=" + dati.SN);
        QCOMPARE(json.value("SignDate").toString(), QString::fromLatin1(kSignDatePlaceholder));
        QCOMPARE(json.value("Valid To").toString(), QString(dati.ValidTo).replace('-', '/'));

        // Ending the session logs out and closes its storage; ending it twice does nothing.
        session->Chiudi();
        QVERIFY(!session->Dispositivo());
        QVERIFY(!storage.Opened());
        QVERIFY(storage.Certificates().empty());
        session->Chiudi();
        FirmaCommonCode().CloseStorage(storage); // closing a closed storage does nothing
        QVERIFY(!storage.Opened());
    }

    void activationFails_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("driver"); // empty: the token's module
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("logLine");

        // One box per failure: its reason first, then the line that the batch ends; a cancel shows none.
        const QString perNonAttivata = QStringLiteral("\r\n") + kNonAttivata;
        // SoftHSM reports a low count of tries after a wrong PIN.
        QTest::newRow("wrong pin") << 1 << "" << QStringList{"97531864"}
                                   << QStringList{kPinErrato +
                                                  QStringLiteral("\r\nAttenzione: restano pochi tentativi prima che "
                                                                 "il PIN venga bloccato.") +
                                                  perNonAttivata}
                                   << "Error reading SmartCard: ";
        QTest::newRow("pin window cancelled")
            << 1 << "" << QStringList{} << QStringList{} << "Attivazione annullata dall'utente.";
        QTest::newRow("empty pin") << 1 << "" << QStringList{""} << QStringList{}
                                   << "Attivazione annullata dall'utente.";
        // The PIN was never tried: the driver is named, "PIN Errato" is not said.
        QTest::newRow("driver missing")
            << 1 << "/nonexistent/libno-such-pkcs11.so" << QStringList{"86420975"}
            << QStringList{QStringLiteral("Errore: il driver del dispositivo di firma non può essere usato.\r\n"
                                          "Driver: /nonexistent/libno-such-pkcs11.so\r\n*") +
                           perNonAttivata}
            << "Driver PKCS#11 non utilizzabile: /nonexistent/libno-such-pkcs11.so";
        QTest::newRow("remote not in this build")
            << 2 << "" << QStringList{} << QStringList{kNonAttivata} << "Firma remota non disponibile";
        QTest::newRow("automatic not in this build") << 3 << "" << QStringList{} << QStringList{kNonAttivata}
                                                     << "Firma remota non disponibile in questa versione. Tipo SSCD 3";
        QTest::newRow("unknown kind")
            << 9 << "" << QStringList{}
            << QStringList{QStringLiteral("Non è stato possibile firmare i documenti perché la firma non è stata "
                                          "attivata.\r\nIl tipo SSCD 9 memorizzato nel file ini è sonosciuto.\r\n"
                                          "Reimpostare il tipo di firma con il menù SetUp Configurazione Firma "
                                          "Digitale.") +
                           perNonAttivata}
            << "Errore: Tipo SSCD non riconosciuto. Valore settato 9";
    }

    void activationFails()
    {
        QFETCH(int, kind);
        QFETCH(QString, driver);
        QFETCH(QStringList, pins);
        QFETCH(QStringList, messages);
        QFETCH(QString, logLine);
        QTemporaryDir dir;
        const auto hsm = telvar::test::CopyHsmTokens(dir.path(), QStringLiteral("FIRMA"));
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        GV.SC_DriverPKCS11 = driver.isEmpty() ? hsm.module : driver;
        for (const QString& pin : pins)
            m_prompts.pins << pin;

        // A failed activation gives no session: whatever it had opened is closed with it.
        QVERIFY(!FirmaCommonCode().AttivaFirma(static_cast<quint8>(kind), DeviceSettings::From(GV)));
        // A "*" in an expected text stands for the library's own words.
        QCOMPARE(m_prompts.messages().size(), messages.size());
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const QRegularExpression pattern(QRegularExpression::anchoredPattern(
                QRegularExpression::escape(messages[i]).replace(QStringLiteral("\\*"), QStringLiteral(".+"))));
            QVERIFY2(pattern.match(m_prompts.messages()[i]).hasMatch(), qPrintable(m_prompts.messages()[i]));
            QVERIFY2(m_prompts.shown[i].kind ==
                         (messages[i] == kNonAttivata ? TMsgDlgType::Information : TMsgDlgType::Error),
                     "a failure with a reason is an error box");
        }
        const QByteArray log = LogText();
        QVERIFY2(log.contains(logLine.toUtf8()), qPrintable(logLine));
        QCOMPARE(log.contains(kNonAttivata.toUtf8()), !messages.isEmpty()); // a cancel is not an error
        // The row's own PINs, long enough that no other text holds them by chance: the log carries
        // times, codes and the random mark of LogSince, where a short string like "0000" turns up.
        for (const QString& pin : pins)
            QVERIFY2(pin.isEmpty() || !log.contains(pin.toUtf8()), "the PIN never reaches the log");
    }

    // Only a smart card gives a signing device in this build; the remote kinds exist but open no
    // session, and a code that names no device has no kind at all.
    void deviceKinds_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("known");
        QTest::newRow("none configured") << 0 << false;
        QTest::newRow("remote") << 2 << true;
        QTest::newRow("automatic") << 3 << true;
        QTest::newRow("edited INI") << 9 << false;
    }
    void deviceKinds()
    {
        QFETCH(int, kind);
        QTEST(SigningDeviceFor(static_cast<quint8>(kind)) != nullptr, "known");
        if (SigningDeviceKind* found = SigningDeviceFor(static_cast<quint8>(kind))) {
            const AperturaSessione opened = found->Open(m_prompts, DeviceSettings::From(GV));
            QVERIFY(!opened.sessione);
            QVERIFY(!opened.annullata);
            QCOMPARE(m_prompts.messages(), QStringList()); // the facade is the one that tells the user
            QVERIFY(LogText().contains("Firma remota non disponibile in questa versione"));
        }
    }

    // What the token says of the tries left goes into the wrong-PIN message.
    void pinRefusalTexts_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("tries");
        QTest::addColumn<QString>("text");
        QTest::newRow("not counted") << false << int(PinTries::NotReported) << kPinErrato;
        QTest::newRow("count low") << false << int(PinTries::CountLow)
                                   << kPinErrato + QStringLiteral("\r\nAttenzione: restano pochi tentativi prima "
                                                                  "che il PIN venga bloccato.");
        QTest::newRow("final try") << false << int(PinTries::FinalTry)
                                   << kPinErrato + QStringLiteral("\r\nAttenzione: resta un solo tentativo, poi "
                                                                  "il PIN viene bloccato.");
        const QString locked =
            QStringLiteral("Errore: PIN bloccato.\r\nIl PIN della carta è bloccato: sbloccarlo con il PUK.");
        QTest::newRow("locked flag") << false << int(PinTries::Locked) << locked;
        QTest::newRow("login says locked") << true << int(PinTries::NotReported) << locked;
    }
    void pinRefusalTexts()
    {
        QFETCH(bool, locked);
        QFETCH(int, tries);
        QTEST(TestoPinRifiutato(locked, static_cast<PinTries>(tries)), "text");
    }

    // A token whose only certificate lacks the non-repudiation usage: no signing certificate.
    void noQualifyingCertificate()
    {
        QTemporaryDir dir;
        const auto hsm = telvar::test::CopyHsmTokens(dir.path(), QStringLiteral("FIRMA"));
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        const auto removed = telvar::test::RunTool(
            QStringLiteral("pkcs11-tool"), {"--module", hsm.module, "--login", "--pin", hsm.pin, "--delete-object",
                                            "--type", "cert", "--label", "Firma qualificata"});
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.describe()));
        GV.SC_DriverPKCS11 = hsm.orderedModule;
        m_prompts.pins = {hsm.pin};

        QVERIFY(!FirmaCommonCode().AttivaFirma(TipoSSCDCode::SmartCard, DeviceSettings::From(GV)));
        QCOMPARE(m_prompts.messages(),
                 QStringList{QStringLiteral("Errore: sulla carta non c'è un certificato di firma (con chiave privata "
                                            "e uso non ripudio).\r\n") +
                             kNonAttivata});
        QVERIFY(LogText().contains("Nessun certificato con chiave privata e uso non ripudio."));
    }
};

QTEST_GUILESS_MAIN(TstSessionToken)
#include "tst_session_token.moc"
