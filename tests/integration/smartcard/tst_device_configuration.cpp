// The signing-device window's work without its widgets, against SoftHSM tokens: listing slots and
// certificates without a PIN, the driver check, the expiry note, the fields "Salva" writes and the
// card table line learned for an unknown card.

#include "HsmFixture.h"
#include "ProcessStateGuard.h"
#include "app/session/DeviceConfiguration.h"
#include "foundation/DataFolder.h"
#include "foundation/uGlobalDefinitions.h"
#include "signing/engine/pkcs11/CertificateStorage.h"
#include "smartcard/uSmartCardInterfaceWin.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <optional>

using namespace telvar;

namespace {

// Returns the marker "<missing>" when the file cannot be opened, so a missing table never compares
// equal to an empty one.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Truncates, so a second write replaces the content. A failed open fails the running test from
// inside this helper.
void WriteAll(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

} // namespace

// Drives the device window's logic as plain functions against SoftHSM tokens copied into a
// temporary folder for each test. Each test function, and each data row, runs inside its own
// ProcessStateGuard.
class TstDeviceConfiguration : public QObject {
    Q_OBJECT

    std::optional<telvar::test::ProcessStateGuard> m_state;

private slots:
    // Runs once before all tests, so every token copy and table below can rely on the data folder.
    void initTestCase() { QVERIFY(EnsureDataFolder()); }
    // A guard is built before every test function and every data row, and destroyed in cleanup, so
    // its lifetime spans exactly one run.
    void init() { m_state.emplace(); }
    void cleanup() { m_state.reset(); }

    // FIRMA holds the authentication certificate first and the non-repudiation one second.
    void nonRepudiationCertificatePreselectedWithoutLogin()
    {
        QTemporaryDir tmp;
        // With the ordered module the FIRMA token shows its authentication certificate at position
        // 0 and its non-repudiation one at position 1.
        const telvar::test::HsmTokens hsm = telvar::test::CopyHsmTokens(tmp.path(), QStringLiteral("FIRMA"));
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        engine::CertificateStorage storage;

        // No position is given, so the choice falls to key usage: index 1 is picked and the
        // certificate data is read without a PIN, leaving the storage logged out.
        const TElencoSmartCard elenco = ConfiguraSmartCard(storage, true, std::nullopt, hsm.orderedModule);
        QVERIFY(elenco.ok);
        QCOMPARE(elenco.slotDescriptions.size(), 1);
        QCOMPARE(elenco.certificati.size(), 2);
        QCOMPARE(elenco.certificatoScelto, 1);
        QVERIFY(elenco.datiCert.has_value());
        QCOMPARE(elenco.datiCert->SN, QStringLiteral("ROSSI"));
        QCOMPARE(elenco.datiCert->KeyUsage & engine::KeyUsageNonRepudiation, int(engine::KeyUsageNonRepudiation));
        QVERIFY(!storage.LoggedIn());

        // A position given by the window wins over the key usage.
        const TElencoSmartCard chosen = ConfiguraSmartCard(storage, true, 0, hsm.orderedModule);
        // Position 0 is taken as given even though that certificate lacks the non-repudiation bit.
        QCOMPARE(chosen.certificatoScelto, 0);
        QVERIFY(chosen.datiCert.has_value());
        QCOMPARE(chosen.datiCert->KeyUsage & engine::KeyUsageNonRepudiation, 0);
        QVERIFY(!storage.LoggedIn());
    }

    // Every token is listed, the uninitialised slot is not, and the certificates come from the last.
    void severalSlotsListedCertificatesFromTheLast()
    {
        QTemporaryDir tmp;
        // Without a token name all tokens are copied, so the module shows several initialised
        // slots plus one uninitialised slot.
        const telvar::test::HsmTokens hsm = telvar::test::CopyHsmTokens(tmp.path());
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        engine::CertificateStorage storage;

        const TElencoSmartCard elenco = ConfiguraSmartCard(storage, true, std::nullopt, hsm.module);
        QVERIFY(elenco.ok);
        QCOMPARE(elenco.slotNumbers.size(), 3);
        QCOMPARE(elenco.slotCertificati, elenco.slotNumbers.last());
        // Three slots are listed but the module has more, and the uninitialised one is last, so
        // the last listed slot must sit below it.
        QVERIFY(elenco.slotNumbers.last() < static_cast<int>(storage.SlotCount()) - 1); // the empty slot is last

        engine::CertificateStorage other;
        // A second storage opened on the same module and pointed at that slot gives the
        // certificate subjects to expect.
        QVERIFY(other.Open("pkcs11:///" + hsm.module.toStdString() + "?slot=-1"));
        QVERIFY(other.ListStores());
        QVERIFY(other.Config("PKCS11Slot=" + std::to_string(elenco.slotNumbers.last())));
        QStringList expected;
        for (const auto& c : other.Certificates())
            expected.append(QString::fromStdString(c.Subject));
        // Compared as sets, since only membership is checked and not order.
        QCOMPARE(QSet<QString>(elenco.certificati.begin(), elenco.certificati.end()),
                 QSet<QString>(expected.begin(), expected.end()));
        QVERIFY(elenco.certificatoScelto >= 0);
    }

    void noCardOrBadDriverListsNothing()
    {
        QTemporaryDir tmp;
        const telvar::test::HsmTokens hsm = telvar::test::CopyHsmTokens(tmp.path(), QStringLiteral("FIRMA"));
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        engine::CertificateStorage storage;
        // With the second argument false the call fails even with a working driver.
        QVERIFY(!ConfiguraSmartCard(storage, false, std::nullopt, hsm.module).ok);

        const QString text = tmp.filePath(QStringLiteral("driver.so"));
        WriteAll(text, "not a library");
        // A file that is not a library fails to load, yields no certificates and leaves the
        // storage closed.
        const TElencoSmartCard bad = ConfiguraSmartCard(storage, true, std::nullopt, text);
        QVERIFY(!bad.ok);
        QVERIFY(bad.certificati.isEmpty());
        QVERIFY(!storage.Opened());
    }

    void driverCheck_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        // An empty path stands for the SoftHSM module, the only row that is accepted.
        QTest::newRow("softhsm") << QString() << true;
        QTest::newRow("text file") << QStringLiteral("text") << false;
        QTest::newRow("folder") << QStringLiteral("dir") << false;
        QTest::newRow("device") << QStringLiteral("/dev/zero") << false;
        QTest::newRow("missing") << QStringLiteral("missing") << false;
        // Resolved below to a real shared library that exports no PKCS#11 entry points.
        QTest::newRow("library without PKCS#11") << QStringLiteral("libc") << false;
    }
    void driverCheck()
    {
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        QTemporaryDir tmp;
        const telvar::test::HsmTokens hsm = telvar::test::CopyHsmTokens(tmp.path(), QStringLiteral("FIRMA"));
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        // The file and the folder exist in every row, so those rows test a wrong kind of file
        // rather than a missing one.
        WriteAll(tmp.filePath(QStringLiteral("text")), "ELF? no");
        QDir(tmp.path()).mkdir(QStringLiteral("dir"));
        // Relative names are resolved inside the temporary folder, while absolute ones such as
        // /dev/zero are kept as they are.
        if (path.isEmpty())
            path = hsm.module;
        else if (path == QLatin1String("libc"))
            path = QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1");
        else if (!path.startsWith(QLatin1Char('/')))
            path = tmp.filePath(path);
        const QString message = VerificaDriverPKCS11(path);
        // An empty message means the driver was accepted. Any rejection yields the same single
        // message.
        QCOMPARE(message.isEmpty(), accepted);
        if (!accepted)
            QCOMPARE(message, QStringLiteral("Il driver selezionato non ècorretto."));
    }

    void expiryNote_data()
    {
        QTest::addColumn<QString>("validTo");
        QTest::addColumn<QString>("note");
        // Now is 2030-01-01 12:00 UTC, so this date is exactly ten days later.
        QTest::newRow("ten days") << QStringLiteral("2030-01-11 12:00:00") << QStringLiteral("  Scade tra 10 giorni.");
        // Six hours ahead still reports 0 days, since less than a full day remains.
        QTest::newRow("under a day") << QStringLiteral("2030-01-01 18:00:00")
                                     << QStringLiteral("  Scade tra 0 giorni.");
        QTest::newRow("expired") << QStringLiteral("2029-12-31 12:00:00")
                                 << QStringLiteral("   Il Certificato è scaduto !!");
        QTest::newRow("empty") << QString() << QString();
        // Any text that does not parse as "yyyy-MM-dd HH:mm:ss", including an impossible day or a
        // cut-short time, gives no note.
        QTest::newRow("other layout") << QStringLiteral("11/01/2030 12:00") << QString();
        QTest::newRow("no such day") << QStringLiteral("2030-02-31 12:00:00") << QString();
        QTest::newRow("cut short") << QStringLiteral("2030-01-11 12:0") << QString();
    }
    void expiryNote()
    {
        QFETCH(QString, validTo);
        QFETCH(QString, note);
        const QDateTime now(QDate(2030, 1, 1), QTime(12, 0), QTimeZone::utc());
        QCOMPARE(ScadutoCert(validTo, now), note);
    }

    void saveFieldsSmartCard_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<int>("certNum");
        // Per the rows, position 3 saves certificate number 2, while positions 1 and 0 both save
        // 0.
        QTest::newRow("position 3") << 3 << true << 2;
        QTest::newRow("position 1") << 1 << true << 0;
        QTest::newRow("position 0") << 0 << true << 0;
        // A negative position saves nothing and leaves the preset number 7 and the device type
        // untouched.
        QTest::newRow("none") << -1 << false << 7;
    }
    void saveFieldsSmartCard()
    {
        QFETCH(int, position);
        QFETCH(bool, saved);
        QFETCH(int, certNum);
        TRec_GV gv;
        // Preset so that a row which saves nothing can be told apart from one that writes 0.
        gv.SC_CertNum = 7;
        const TSceltaSmartCard scelta{QStringLiteral("/usr/lib/x.so"), QStringLiteral("Slot A"),
                                      position < 0 ? QString() : QStringLiteral("ROSSI MARIO"), position,
                                      QStringLiteral("3B8F80")};
        QCOMPARE(ApplicaSmartCard(gv, scelta), saved);
        QCOMPARE(gv.SC_CertNum, certNum);
        if (!saved) {
            QCOMPARE(gv.TipoSSCD, TipoSSCDCode::Nessuno);
            return;
        }
        QCOMPARE(gv.TipoSSCD, TipoSSCDCode::SmartCard);
        QVERIFY(gv.SC_Verificata);
        QCOMPARE(gv.SC_DriverPKCS11, scelta.driver);
        QCOMPARE(gv.SC_Slot, scelta.slot);
        QCOMPARE(gv.SC_Cert, scelta.certificato);
        QCOMPARE(gv.SC_ATR, scelta.atr);
        // A successful save also sets the signature delay to 0.5.
        QCOMPARE(gv.SignatureSec, 0.5f);
    }

    void saveFieldsRemoteAndAutomatic()
    {
        TRec_GV gv;
        // An empty user name is refused and the device type stays Nessuno.
        QVERIFY(!ApplicaFirmaRemota(gv, QStringLiteral("firma"), QString(), 1));
        QCOMPARE(gv.TipoSSCD, TipoSSCDCode::Nessuno);
        QVERIFY(ApplicaFirmaRemota(gv, QStringLiteral("firma"), QStringLiteral("utente"), 1));
        QCOMPARE(gv.TipoSSCD, TipoSSCDCode::FirmaRemota);
        QVERIFY(gv.FR_Verificata);
        QCOMPARE(gv.FR_Dominio, QStringLiteral("firma"));
        QCOMPARE(gv.FR_UserName, QStringLiteral("utente"));
        QCOMPARE(gv.FR_PoviderIndex, 1);
        QCOMPARE(gv.SignatureSec, 0.5f);

        TRec_GV automatic;
        automatic.FA_Password = QStringLiteral("segreto");
        // A missing user or a missing delegate is refused without touching the stored password.
        QVERIFY(!ApplicaFirmaAutomatica(automatic, QStringLiteral("delegato"), QString()));
        QVERIFY(!ApplicaFirmaAutomatica(automatic, QString(), QStringLiteral("utente")));
        QCOMPARE(automatic.FA_Password, QStringLiteral("segreto"));
        QVERIFY(ApplicaFirmaAutomatica(automatic, QStringLiteral("delegato"), QStringLiteral("utente")));
        QCOMPARE(automatic.TipoSSCD, TipoSSCDCode::FirmaAutomatica);
        QVERIFY(automatic.FA_Verificata);
        QCOMPARE(automatic.FA_Delegato, QStringLiteral("delegato"));
        QCOMPARE(automatic.FA_User, QStringLiteral("utente"));
        // A successful save clears the password.
        QVERIFY(automatic.FA_Password.isEmpty());
    }

    // The line learned for an unknown card is found by the table read at the next start.
    void atrLineLearned()
    {
        QTemporaryDir tmp;
        const QString table = tmp.filePath(QStringLiteral("ATR.TXT"));
        const QString unknown = QStringLiteral("3B9F958131FE9F006646530400000000000000000000");
        // Without an existing table the call fails and no file is created.
        QVERIFY(!AppendATRLine(tmp.path(), unknown, QStringLiteral("libfoo.so"))); // no table: nothing made
        QVERIFY(!QFile::exists(table));

        // Lines are separated by CRLF, and the last one has no terminator.
        WriteAll(table, "3B__FF;bit4id.dll\r\n3BAA;other.dll");
        // Neither existing line matches the unknown card before it is learned.
        QVERIFY(LookupATR(LoadATRTable(tmp.path()), unknown).isEmpty());
        // The card code is passed in lower case, yet the expected bytes below show it written in
        // upper case.
        QVERIFY(AppendATRLine(tmp.path(), unknown.toLower(), QStringLiteral("libfoo.so")));
        // A CRLF is first added after the unterminated last line, then the new line is written
        // with its own CRLF.
        QCOMPARE(ReadAll(table),
                 QByteArray("3B__FF;bit4id.dll\r\n3BAA;other.dll\r\n") + unknown.toLatin1() + ";libfoo.so\r\n");
        QCOMPARE(LookupATR(LoadATRTable(tmp.path()), unknown), QStringLiteral("libfoo.so"));

        // Nothing that could add a second line or a path reaches the table.
        const QByteArray before = ReadAll(table);
        // Refused: a card code holding ';', a driver with a line break, a driver with "../", and
        // an empty driver. The file stays byte-for-byte the same.
        QVERIFY(!AppendATRLine(tmp.path(), QStringLiteral("3B;x"), QStringLiteral("libfoo.so")));
        QVERIFY(!AppendATRLine(tmp.path(), unknown, QStringLiteral("a.so\r\n3B;evil.so")));
        QVERIFY(!AppendATRLine(tmp.path(), unknown, QStringLiteral("../evil.so")));
        QVERIFY(!AppendATRLine(tmp.path(), unknown, QString()));
        QCOMPARE(ReadAll(table), before);
    }
};

// Runs with a core application and no GUI, which fits tests that create no widgets.
QTEST_GUILESS_MAIN(TstDeviceConfiguration)
#include "tst_device_configuration.moc"
