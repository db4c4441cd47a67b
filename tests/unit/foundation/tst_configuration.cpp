/*
 * Checks how the configuration record is loaded from the data folder, saved back to it, upgraded,
 * deleted and restored, and how the stored GUI font is kept alongside it. initTestCase registers
 * the two accepted archive servers once. Before every test, init empties the data folder and
 * resets the global record GV and the news address of the run, so each test starts with no files
 * and a fresh GV. Most tests write raw bytes with WriteAll, call the configuration functions, then
 * compare either the record or the bytes on disk read with ReadAll. FileSizeLimit and
 * WithPermissionChecks force write failures only inside their scope.
 */
#include "FileSizeLimit.h"
#include "PermissionChecks.h"
#include "TestTools.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/uGestioneIniFile.h"
#include "foundation/uLogger.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace telvar;
using telvar::test::FileSizeLimit;
using telvar::test::ReadAll;
using telvar::test::WriteAll;

namespace {

// Given to SetDeployment as the default archive address; a loaded NomeServerTelvar falls back to
// it when the key is missing or empty, or when its value matches neither registered address.
const QString kDefaultServer = QStringLiteral("https://archivio.example.test");
// The only other server a file may name, and only as an exact match: the same address followed by
// "/x" loads as kDefaultServer.
const QString kAlternativeServer = QStringLiteral("https://archivio2.example.test");

QString configPath()
{
    return ConfigurationFilePath();
}

// Where an upgrade from version 0 sets aside the previous bytes; the tests below show this happens
// only when nothing is already there.
QString oldPath()
{
    return ConfigurationFilePath() + QStringLiteral(".old");
}

} // namespace

// Tests share the data folder and the global GV, so they depend on init running before each one to
// clear both.
class TestConfiguration : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before any test. The deployment must be set before any load, since the server
    // check and the first-run server value come from it.
    void initTestCase()
    {
        DeploymentSettings deployment;
        deployment.archiveDefaultUrl = kDefaultServer;
        deployment.archiveAlternativeUrl = kAlternativeServer;
        SetDeployment(deployment);
        QVERIFY(EnsureDataFolder());
    }

    // Owner write permission comes back first: if a test leaves the folder read-only, the removals
    // below would fail and stale files would leak into the next test.
    void init()
    {
        QFile::setPermissions(DataFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Both calls are made because a path may hold a directory, left by
        // deleteThatFailsReportsMinusOne, which QFile::remove cannot delete, or a plain file,
        // which removeRecursively does not handle.
        for (const QString& path : {configPath(), oldPath(), DefaultConfigurationFilePath()}) {
            QDir(path).removeRecursively();
            QFile::remove(path);
        }
        // Several tests change the global record directly or through Delete/Restore, so it is
        // reset to a value-initialised TRec_GV.
        GV = TRec_GV{};
        SetRunNewsAddress(QString());
    }

    // With no file, LoadConfiguration returns false and leaves LoadedConfig unset, but still fills
    // in the first-run values checked below; saving that record must then give exactly the stored
    // reference file.
    void firstRunValuesAndTheFreshFile()
    {
        TRec_GV rec;
        QVERIFY(!LoadConfiguration(rec));
        QVERIFY(!rec.LoadedConfig);
        QCOMPARE(rec.IniVer, 1);
        QCOMPARE(rec.TipoFirma, TipoFirmaCode::Telvar);
        QCOMPARE(rec.TipoSSCD, TipoSSCDCode::Nessuno);
        QCOMPARE(rec.SC_SlotNum, -1);
        QCOMPARE(rec.SC_CertNum, -1);
        QCOMPARE(rec.PadesPositionX, 72);
        QCOMPARE(rec.PadesPositionY, 72);
        QCOMPARE(rec.PadesDimensionX, 144);
        QCOMPARE(rec.PadesDimensionY, 97);
        QCOMPARE(rec.Disclaimer, QStringLiteral("Leggere il QrCode per accedere al documento originale"));
        // The check string starts as 64 '0' characters, the same value a current file without the
        // key loads.
        QCOMPARE(rec.CheckIni, QString(64, QLatin1Char('0')));
        QCOMPARE(rec.NomeServerTelvar, kDefaultServer);

        // An empty errorText is the success case of IniWriteResult.
        QCOMPARE(SaveConfiguration(rec).errorText, QString());
        const QString expected = qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") +
                                 QStringLiteral("/tests/unit/foundation/tst_configuration_first_run.ini");
        const QByteArray expectedBytes = ReadAll(expected);
        // Reports the path in the failure message, so an unset TELVAR_TEST_SOURCE_DIR or a missing
        // reference file is not mistaken for a wrong save.
        QVERIFY2(!expectedBytes.isEmpty(), qPrintable(expected));
        QCOMPARE(ReadAll(configPath()), expectedBytes);
    }

    // Sets every stored field to a value other than its default, saves, loads into a fresh record
    // and compares each field.
    void storedFieldsSurviveSaveAndLoad()
    {
        TRec_GV rec;
        rec.IniVer = 1;
        rec.TipoFirma = 4;
        rec.TipoSSCD = 2;
        rec.SC_Verificata = true;
        rec.SC_ATR = QStringLiteral("3BFF1800");
        rec.SC_DriverPKCS11 = QStringLiteral("/usr/lib/softhsm/libsofthsm2.so");
        rec.SC_Slot = QStringLiteral("Slot 1");
        rec.SC_Cert = QStringLiteral("Mario Rossi");
        rec.SC_CertNum = 3;
        rec.ATRFileVersion = QStringLiteral("2024.1");
        rec.SignatureSec = 0.5f;
        rec.FR_Verificata = true;
        rec.FR_Server = QStringLiteral("https://arss.example.test");
        rec.FR_Dominio = QStringLiteral("dom");
        rec.FR_OPTAuth = QStringLiteral("frSMS");
        rec.FR_UserName = QStringLiteral("mrossi");
        rec.FR_PoviderIndex = 1;
        rec.FA_Verificata = true;
        rec.FA_Dominio = QStringLiteral("fadom");
        rec.FA_OPTAuth = QStringLiteral("faotp");
        rec.FA_Delegato = QStringLiteral("delegate");
        rec.FA_User = QStringLiteral("owner");
        // FA_Password is kept in memory only; the check after the save makes sure this value never
        // reaches the file.
        rec.FA_Password = QStringLiteral("never-on-disk");
        rec.PadesVisibileSignature = 2;
        rec.PadesSetPosition = true;
        rec.PadesPositionX = -50;
        rec.PadesPositionY = 700;
        rec.PadesSetDimension = true;
        rec.PadesDimensioneFoglio = 3;
        rec.PadesDimensionX = 200;
        rec.PadesDimensionY = 120;
        rec.PadesSetPagePos = 1;
        rec.PadesPagePos = -1;
        rec.PadesPosQRCode = 1;
        rec.PosizionamentoQRCode = 1;
        rec.PadesPagePosMode = QStringLiteral("e");
        rec.PadesPDFWorkDir = QStringLiteral("/home/u/Documenti");
        rec.PadesMultifirma = true;
        rec.PadesAllertMultifirma = false;
        rec.GetDataFromCert = false;
        rec.GetDataFromImmage = true;
        rec.GetDataFromForm = true;
        rec.CommonName = QStringLiteral("Mario Rossi");
        rec.CodiceFiscale = QStringLiteral("RSSMRA80A01H501U");
        rec.Title = QStringLiteral("Dott.");
        rec.Organization = QStringLiteral("Società Srl");
        rec.Country = QStringLiteral("IT");
        rec.UseDateTimeFormSystem = false;
        rec.Disclaimer = QStringLiteral("Testo");
        rec.UserId = QStringLiteral("user@example.test");
        rec.UseOTP = false;
        rec.TokenId = QStringLiteral("tok-123");
        rec.LinguaInt = 2;
        rec.NomeServerTelvar = kAlternativeServer;
        rec.CheckIni = QString(64, QLatin1Char('1'));
        QVERIFY(SaveConfiguration(rec).ok());

        const QByteArray bytes = ReadAll(configPath());
        QVERIFY(!bytes.contains("never-on-disk"));
        // Each key is searched with CRLF on both sides so that only a whole line matches. Some
        // keys differ from the field names, e.g. TokenId is written as TockenId, UseOTP as OTP,
        // LinguaInt as Language, Country as Stato, and SignatureSec as SC_SignatureSec with a
        // point decimal.
        for (const char* line :
             {"\r\nPadesMultiCopieFile=1\r\n", "\r\nStato=IT\r\n", "\r\nTockenId=tok-123\r\n", "\r\nOPTAuth=frSMS\r\n",
              "\r\nOTP=0\r\n", "\r\nLanguage=2\r\n", "\r\nGatDataFromCertificate=0\r\n", "\r\nSC_SignatureSec=0.5\r\n"})
            QVERIFY2(bytes.contains(line), line);

        TRec_GV back;
        // True here because a file was read; LoadedConfig is set as well.
        QVERIFY(LoadConfiguration(back));
        QVERIFY(back.LoadedConfig);
        // The record is compared field by field below, so resetting these two only keeps back from
        // differing in fields the file does not carry.
        back.LoadedConfig = false;
        back.FA_Password = rec.FA_Password; // memory only
        QCOMPARE(back.IniVer, rec.IniVer);
        QCOMPARE(back.TipoFirma, rec.TipoFirma);
        QCOMPARE(back.TipoSSCD, rec.TipoSSCD);
        QCOMPARE(back.SC_Verificata, rec.SC_Verificata);
        QCOMPARE(back.SC_ATR, rec.SC_ATR);
        QCOMPARE(back.SC_DriverPKCS11, rec.SC_DriverPKCS11);
        QCOMPARE(back.SC_Slot, rec.SC_Slot);
        QCOMPARE(back.SC_Cert, rec.SC_Cert);
        QCOMPARE(back.SC_CertNum, rec.SC_CertNum);
        QCOMPARE(back.ATRFileVersion, rec.ATRFileVersion);
        QCOMPARE(back.SignatureSec, rec.SignatureSec);
        QCOMPARE(back.FR_Verificata, rec.FR_Verificata);
        QCOMPARE(back.FR_Server, rec.FR_Server);
        QCOMPARE(back.FR_Dominio, rec.FR_Dominio);
        QCOMPARE(back.FR_OPTAuth, rec.FR_OPTAuth);
        QCOMPARE(back.FR_UserName, rec.FR_UserName);
        QCOMPARE(back.FR_PoviderIndex, rec.FR_PoviderIndex);
        QCOMPARE(back.FA_Verificata, rec.FA_Verificata);
        QCOMPARE(back.FA_Dominio, rec.FA_Dominio);
        QCOMPARE(back.FA_OPTAuth, rec.FA_OPTAuth);
        QCOMPARE(back.FA_Delegato, rec.FA_Delegato);
        QCOMPARE(back.FA_User, rec.FA_User);
        QCOMPARE(back.PadesVisibileSignature, rec.PadesVisibileSignature);
        QCOMPARE(back.PadesSetPosition, rec.PadesSetPosition);
        QCOMPARE(back.PadesPositionX, rec.PadesPositionX);
        QCOMPARE(back.PadesPositionY, rec.PadesPositionY);
        QCOMPARE(back.PadesSetDimension, rec.PadesSetDimension);
        QCOMPARE(back.PadesDimensioneFoglio, rec.PadesDimensioneFoglio);
        QCOMPARE(back.PadesDimensionX, rec.PadesDimensionX);
        QCOMPARE(back.PadesDimensionY, rec.PadesDimensionY);
        QCOMPARE(back.PadesSetPagePos, rec.PadesSetPagePos);
        QCOMPARE(back.PadesPagePos, rec.PadesPagePos);
        QCOMPARE(back.PadesPosQRCode, rec.PadesPosQRCode);
        QCOMPARE(back.PosizionamentoQRCode, rec.PosizionamentoQRCode);
        QCOMPARE(back.PadesPagePosMode, rec.PadesPagePosMode);
        QCOMPARE(back.PadesPDFWorkDir, rec.PadesPDFWorkDir);
        QCOMPARE(back.PadesMultifirma, rec.PadesMultifirma);
        QCOMPARE(back.PadesAllertMultifirma, rec.PadesAllertMultifirma);
        QCOMPARE(back.GetDataFromCert, rec.GetDataFromCert);
        QCOMPARE(back.GetDataFromImmage, rec.GetDataFromImmage);
        QCOMPARE(back.GetDataFromForm, rec.GetDataFromForm);
        QCOMPARE(back.CommonName, rec.CommonName);
        QCOMPARE(back.CodiceFiscale, rec.CodiceFiscale);
        QCOMPARE(back.Title, rec.Title);
        QCOMPARE(back.Organization, rec.Organization);
        QCOMPARE(back.Country, rec.Country);
        QCOMPARE(back.UseDateTimeFormSystem, rec.UseDateTimeFormSystem);
        QCOMPARE(back.Disclaimer, rec.Disclaimer);
        QCOMPARE(back.UserId, rec.UserId);
        QCOMPARE(back.UseOTP, rec.UseOTP);
        QCOMPARE(back.TokenId, rec.TokenId);
        QCOMPARE(back.LinguaInt, rec.LinguaInt);
        QCOMPARE(back.NomeServerTelvar, rec.NomeServerTelvar);
        QCOMPARE(back.CheckIni, rec.CheckIni);
    }

    void saveWritesTheNewsAddressOfThisRun_data()
    {
        QTest::addColumn<QString>("announced");
        // One row with an announced address and one with none, to check that an empty address is
        // still written as an INFO line.
        QTest::newRow("announced") << "https://news.example.test/n1";
        QTest::newRow("none announced") << "";
    }

    // The stale InfoURL held in the record is ignored: the save always writes the address given by
    // SetRunNewsAddress as a final [URL] section. With the empty row the file ends in
    // "\r\n\r\n[URL]\r\nINFO=\r\n".
    void saveWritesTheNewsAddressOfThisRun()
    {
        QFETCH(QString, announced);
        TRec_GV rec;
        rec.InfoURL = QStringLiteral("https://stale.example.test");
        SetRunNewsAddress(announced);
        QVERIFY(SaveConfiguration(rec).ok());
        QVERIFY(ReadAll(configPath()).endsWith("\r\n\r\n[URL]\r\nINFO=" + announced.toUtf8() + "\r\n"));
    }

    void upgradeFromVersionZero_data()
    {
        // A missing IniVer key and an explicit IniVer=0 must both count as version 0.
        QTest::addColumn<QByteArray>("versionLine");
        QTest::newRow("IniVer missing") << QByteArray();
        QTest::newRow("IniVer 0") << QByteArray("IniVer=0\r\n");
    }

    // Loads a version-0 file that has a [GUI] section. The load must upgrade the record and the
    // file, and set the original bytes aside.
    void upgradeFromVersionZero()
    {
        QFETCH(QByteArray, versionLine);
        const QByteArray original =
            "[Application]\r\n" + versionLine +
            "TipoFirma=2\r\nPadesPagePos=3\r\n\r\n[GUI]\r\nFontName=DejaVu Sans\r\nFontSize=16\r\n";
        QVERIFY(WriteAll(configPath(), original));
        // Makes the file readable by group and others, so the check below shows that the backup's
        // mode is forced rather than copied.
        QVERIFY(QFile::setPermissions(configPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ReadGroup | QFileDevice::ReadOther));

        TRec_GV rec;
        QVERIFY(LoadConfiguration(rec));
        QCOMPARE(rec.IniVer, 1);
        // The upgrade turns the stored PadesPagePos 3 into 2, and the rewritten file holds the
        // same value.
        QCOMPARE(rec.PadesPagePos, 2);
        QCOMPARE(ReadAll(oldPath()), original);
        // The old file may hold the access token: private, whatever mode the file had.
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(oldPath()).constData(), &st), 0);
        // Only the permission bits are compared: 0600 means read and write for the owner alone.
        QCOMPARE(st.st_mode & 0777, static_cast<mode_t>(0600));

        const IniFile upgraded(configPath());
        QCOMPARE(upgraded.readInteger(QStringLiteral("Application"), QStringLiteral("IniVer"), -9), 1);
        QCOMPARE(upgraded.readInteger(QStringLiteral("Application"), QStringLiteral("PadesPagePos"), -9), 2);
        QCOMPARE(upgraded.readInteger(QStringLiteral("Application"), QStringLiteral("TipoFirma"), -9), 2);
        // The rewritten file adds a URL section after Application, and it keeps the GUI section
        // and its font values, which the two font reads below confirm.
        QCOMPARE(upgraded.sectionNames(),
                 QStringList({QStringLiteral("Application"), QStringLiteral("URL"), QStringLiteral("GUI")}));
        QCOMPARE(ReadGuiFontName(QStringLiteral("x")), QStringLiteral("DejaVu Sans"));
        QCOMPARE(ReadGuiFontSize(1.0), 16.0);
    }

    // An existing .old file blocks the rewrite: the record is still upgraded in memory (IniVer 1,
    // PadesPagePos 2), but neither file on disk is touched, so the earlier backup survives.
    void upgradeWithAnOldFileInTheWayLeavesTheFileAlone()
    {
        const QByteArray original = "[Application]\r\nIniVer=0\r\nPadesPagePos=3\r\n";
        QVERIFY(WriteAll(configPath(), original));
        QVERIFY(WriteAll(oldPath(), "earlier backup"));

        TRec_GV rec;
        QVERIFY(LoadConfiguration(rec));
        QCOMPARE(rec.IniVer, 1);
        QCOMPARE(rec.PadesPagePos, 2);
        QCOMPARE(ReadAll(configPath()), original);
        QCOMPARE(ReadAll(oldPath()), QByteArray("earlier backup"));
    }

    // Only version 0 or a missing version triggers the upgrade. With -1, values load as stored, no
    // backup is made and the file is unchanged.
    void negativeVersionIsNotUpgraded()
    {
        const QByteArray original = "[Application]\r\nIniVer=-1\r\nPadesPagePos=3\r\n";
        QVERIFY(WriteAll(configPath(), original));
        TRec_GV rec;
        QVERIFY(LoadConfiguration(rec));
        QCOMPARE(rec.IniVer, -1);
        QCOMPARE(rec.PadesPagePos, 3);
        QVERIFY(!QFile::exists(oldPath()));
        QCOMPARE(ReadAll(configPath()), original);
    }

    // One key of an otherwise current file, and the field it loads into.
    void valuesAsLoaded_data()
    {
        // Each row gives one raw key line, the name of the field to inspect and its expected
        // value; an empty line tests the default for a missing key.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");

        // A single trailing " (token present)" marker is stripped from SC_Slot. With two markers
        // only the last goes, so "A (token present) (token present)" loads as "A (token present)".
        QTest::newRow("slot marker removed")
            << QByteArray("SC_Slot=Lettore 0 (token present)") << "SC_Slot" << QVariant(QStringLiteral("Lettore 0"));
        QTest::newRow("slot without marker")
            << QByteArray("SC_Slot=Lettore 0") << "SC_Slot" << QVariant(QStringLiteral("Lettore 0"));
        QTest::newRow("slot marker removed once") << QByteArray("SC_Slot=A (token present) (token present)")
                                                  << "SC_Slot" << QVariant(QStringLiteral("A (token present)"));

        // Only an exact match of one of the two registered addresses is kept; missing, empty,
        // unknown or extended values all load as kDefaultServer.
        QTest::newRow("server missing") << QByteArray() << "NomeServerTelvar" << QVariant(kDefaultServer);
        QTest::newRow("server empty") << QByteArray("NomeServerTelvar=") << "NomeServerTelvar"
                                      << QVariant(kDefaultServer);
        QTest::newRow("server default") << ("NomeServerTelvar=" + kDefaultServer.toUtf8()) << "NomeServerTelvar"
                                        << QVariant(kDefaultServer);
        QTest::newRow("server alternative") << ("NomeServerTelvar=" + kAlternativeServer.toUtf8()) << "NomeServerTelvar"
                                            << QVariant(kAlternativeServer);
        QTest::newRow("server elsewhere") << QByteArray("NomeServerTelvar=https://attacker.example")
                                          << "NomeServerTelvar" << QVariant(kDefaultServer);
        QTest::newRow("server with a path") << ("NomeServerTelvar=" + kAlternativeServer.toUtf8() + "/x")
                                            << "NomeServerTelvar" << QVariant(kDefaultServer);

        // TipoFirma defaults to 3 and accepts hex, so 0x4 gives 4. 258 does not fit the quint8
        // field, so it gives the default 3 rather than wrapping to 2.
        QTest::newRow("type missing") << QByteArray() << "TipoFirma" << QVariant(3);
        QTest::newRow("type hex") << QByteArray("TipoFirma=0x4") << "TipoFirma" << QVariant(4);
        QTest::newRow("type beyond a byte") << QByteArray("TipoFirma=258") << "TipoFirma" << QVariant(3);
        QTest::newRow("device missing") << QByteArray() << "TipoSSCD" << QVariant(1);
        // PadesPositionX also accepts hex (0x48 gives 72), but "72px" loads as 0, not as 72 or as
        // a default.
        QTest::newRow("position hex") << QByteArray("PadesPositionX=0x48") << "PadesPositionX" << QVariant(72);
        QTest::newRow("position junk") << QByteArray("PadesPositionX=72px") << "PadesPositionX" << QVariant(0);

        // SignatureSec falls back to 2.0 for a missing, empty or non-numeric value, and for 1e300,
        // which does not fit a float. Both "0.5" and "0,5" load as 0.5.
        QTest::newRow("seconds missing") << QByteArray() << "SignatureSec" << QVariant(2.0f);
        QTest::newRow("seconds not a number")
            << QByteArray("SC_SignatureSec=presto") << "SignatureSec" << QVariant(2.0f);
        QTest::newRow("seconds empty") << QByteArray("SC_SignatureSec=") << "SignatureSec" << QVariant(2.0f);
        QTest::newRow("seconds too large") << QByteArray("SC_SignatureSec=1e300") << "SignatureSec" << QVariant(2.0f);
        QTest::newRow("seconds point") << QByteArray("SC_SignatureSec=0.5") << "SignatureSec" << QVariant(0.5f);
        QTest::newRow("seconds comma") << QByteArray("SC_SignatureSec=0,5") << "SignatureSec" << QVariant(0.5f);

        // UseOTP defaults to true, and "no" also loads as true; only a numeric 0 turns it off.
        QTest::newRow("otp missing") << QByteArray() << "UseOTP" << QVariant(true);
        QTest::newRow("otp word") << QByteArray("OTP=no") << "UseOTP" << QVariant(true);
        QTest::newRow("otp zero") << QByteArray("OTP=0") << "UseOTP" << QVariant(false);
        QTest::newRow("stamp from certificate missing") << QByteArray() << "GetDataFromCert" << QVariant(true);
        QTest::newRow("system date format missing") << QByteArray() << "UseDateTimeFormSystem" << QVariant(true);
        QTest::newRow("warn before signing missing") << QByteArray() << "PadesAllertMultifirma" << QVariant(true);
        // The check field is read from the key CheckINI. A missing key gives 64 '0' characters,
        // but a key that is present and empty loads as an empty string.
        QTest::newRow("sheet missing") << QByteArray() << "PadesDimensioneFoglio" << QVariant(7);
        QTest::newRow("page mode missing") << QByteArray() << "PadesPagePosMode" << QVariant(QStringLiteral("b"));
        QTest::newRow("check missing") << QByteArray() << "CheckIni" << QVariant(QString(64, QLatin1Char('0')));
        QTest::newRow("check empty") << QByteArray("CheckINI=") << "CheckIni" << QVariant(QString());
        // A current file without SC_CertNum loads 0, while the first-run values with no file give
        // -1.
        QTest::newRow("certificate number missing") << QByteArray() << "SC_CertNum" << QVariant(0);
    }

    void valuesAsLoaded()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        // IniVer=1 keeps the load from running the version-0 upgrade, so only the effect of the
        // tested line is seen.
        QVERIFY(WriteAll(configPath(), "[Application]\r\nIniVer=1\r\n" + line + "\r\n"));
        TRec_GV rec;
        QVERIFY(LoadConfiguration(rec));
        // TipoFirma and TipoSSCD are widened to int so they compare equal to the int values in the
        // data rows.
        const QHash<QString, QVariant> fields = {
            {QStringLiteral("SC_Slot"), rec.SC_Slot},
            {QStringLiteral("NomeServerTelvar"), rec.NomeServerTelvar},
            {QStringLiteral("TipoFirma"), int(rec.TipoFirma)},
            {QStringLiteral("TipoSSCD"), int(rec.TipoSSCD)},
            {QStringLiteral("PadesPositionX"), rec.PadesPositionX},
            {QStringLiteral("SignatureSec"), rec.SignatureSec},
            {QStringLiteral("UseOTP"), rec.UseOTP},
            {QStringLiteral("GetDataFromCert"), rec.GetDataFromCert},
            {QStringLiteral("UseDateTimeFormSystem"), rec.UseDateTimeFormSystem},
            {QStringLiteral("PadesAllertMultifirma"), rec.PadesAllertMultifirma},
            {QStringLiteral("PadesDimensioneFoglio"), rec.PadesDimensioneFoglio},
            {QStringLiteral("PadesPagePosMode"), rec.PadesPagePosMode},
            {QStringLiteral("CheckIni"), rec.CheckIni},
            {QStringLiteral("SC_CertNum"), rec.SC_CertNum},
        };
        // Catches a field name in the data that has no entry here, which would otherwise compare
        // against an empty QVariant.
        QVERIFY2(fields.contains(field), qPrintable(field));
        QCOMPARE(fields.value(field), expected);
    }

    // Once a record holds a loaded configuration, a second LoadConfiguration returns false and
    // does not read the file again: TipoFirma stays 4 though the file now says 2.
    void loadingTwiceReadsOnce()
    {
        QVERIFY(WriteAll(configPath(), "[Application]\r\nIniVer=1\r\nTipoFirma=4\r\n"));
        TRec_GV rec;
        QVERIFY(LoadConfiguration(rec));
        QVERIFY(WriteAll(configPath(), "[Application]\r\nIniVer=1\r\nTipoFirma=2\r\n"));
        QVERIFY(!LoadConfiguration(rec));
        QCOMPARE(rec.TipoFirma, quint8(4));
    }

    // The GUI font size is stored with a comma decimal: "12,5" reads as 12.5. Saving the record
    // must keep both the [GUI] section and the key Foreign, which the record knows nothing about.
    void saveKeepsTheFontAndForeignKeys()
    {
        QVERIFY(WriteAll(configPath(), "[Application]\r\nIniVer=1\r\nTipoFirma=3\r\nForeign=kept\r\n\r\n"
                                       "[GUI]\r\nFontName=DejaVu Serif\r\nFontSize=12,5\r\n"));
        QCOMPARE(ReadGuiFontName(QStringLiteral("Sans")), QStringLiteral("DejaVu Serif"));
        QCOMPARE(ReadGuiFontSize(9.0), 12.5);

        TRec_GV rec;
        QVERIFY(LoadConfiguration(rec));
        rec.TipoFirma = 2;
        QVERIFY(SaveConfiguration(rec).ok());
        QCOMPARE(ReadGuiFontName(QStringLiteral("Sans")), QStringLiteral("DejaVu Serif"));
        QVERIFY(ReadAll(configPath()).contains("\r\nForeign=kept\r\n"));

        // Writing the font must in turn keep the Application values that were just saved,
        // including the key Foreign.
        QVERIFY(WriteGuiFont(QStringLiteral("Noto Sans"), 11.0).ok());
        QCOMPARE(ReadGuiFontName(QStringLiteral("Sans")), QStringLiteral("Noto Sans"));
        QCOMPARE(ReadGuiFontSize(9.0), 11.0);
        const IniFile after(configPath());
        QCOMPARE(after.readInteger(QStringLiteral("Application"), QStringLiteral("TipoFirma"), -1), 2);
        QCOMPARE(after.readString(QStringLiteral("Application"), QStringLiteral("Foreign"), {}),
                 QStringLiteral("kept"));
    }

    // With no file, both reads return the fallback passed in, and WriteGuiFont reports success
    // without creating a configuration file.
    void fontDefaultsWithoutAFile()
    {
        QCOMPARE(ReadGuiFontName(QStringLiteral("DejaVu Sans")), QStringLiteral("DejaVu Sans"));
        QCOMPARE(ReadGuiFontSize(10.0), 10.0);
        QVERIFY(WriteGuiFont(QStringLiteral("Noto Sans"), 11.0).ok());
        QVERIFY(!QFile::exists(configPath()));
    }

    // A save that cannot be completed must report the failure and leave the previous bytes in
    // place, not a truncated file.
    void refusedSaveKeepsTheOldFile()
    {
        QVERIFY(WriteAll(configPath(), "[Application]\r\nIniVer=1\r\nTipoFirma=4\r\n\r\n[GUI]\r\nFontName=X\r\n"));
        const QByteArray before = ReadAll(configPath());
        TRec_GV rec;
        QVERIFY(LoadConfiguration(rec));
        rec.TipoFirma = 2;
        IniWriteResult result;
        {
            // The limit applies only inside this block, so the file can be read normally for the
            // checks that follow.
            FileSizeLimit limit(32);
            QVERIFY(limit.ok());
            result = SaveConfiguration(rec);
        }
        QCOMPARE(result.errorText, QStringLiteral("Unable to write to %1").arg(configPath()));
        QCOMPARE(ReadAll(configPath()), before);
    }

    // The data folder is made read-only for the owner, so the save cannot create or replace the
    // file.
    void readOnlyDataFolderRefusesTheSave()
    {
        QVERIFY(WriteAll(configPath(), "[Application]\r\nIniVer=1\r\nTipoFirma=4\r\n"));
        const QByteArray before = ReadAll(configPath());
        QVERIFY(QFile::setPermissions(DataFolder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        TRec_GV rec;
        IniWriteResult result;
        const bool checked = test::WithPermissionChecks([&] { result = SaveConfiguration(rec); });
        // Permissions are restored before any QVERIFY, so a failing check cannot leave the folder
        // read-only for later tests.
        QFile::setPermissions(DataFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(checked);
        QCOMPARE(result.errorText, QStringLiteral("Unable to write to %1").arg(configPath()));
        QCOMPARE(ReadAll(configPath()), before);
    }

    void corruptFileLoadsDefaults_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // 4096 bytes from a fixed formula give input that is not text; the other rows are text
        // with no section header and invalid UTF-8, and an empty file.
        QByteArray binary;
        for (int i = 0; i < 4096; ++i)
            binary.append(char((i * 131 + 7) & 0xff));
        QTest::newRow("binary") << binary;
        QTest::newRow("text without sections") << QByteArray("TipoFirma=4\r\n]]]==[[[\r\n\xff\xfe garbage");
        QTest::newRow("empty") << QByteArray();
    }

    // An unreadable file loads like version 0: the record gets its defaults, the bytes are moved
    // to the .old path and a readable file with those defaults is written.
    void corruptFileLoadsDefaults()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(WriteAll(configPath(), bytes));
        TRec_GV rec;
        QVERIFY(LoadConfiguration(rec));
        QCOMPARE(rec.TipoFirma, quint8(3));
        QCOMPARE(rec.TipoSSCD, quint8(1));
        QCOMPARE(rec.SignatureSec, 2.0f);
        QCOMPARE(rec.NomeServerTelvar, kDefaultServer);
        // Version 0: the unreadable file is set aside and a readable one written.
        QCOMPARE(rec.IniVer, 1);
        QCOMPARE(ReadAll(oldPath()), bytes);
        QCOMPARE(IniFile(configPath()).readInteger(QStringLiteral("Application"), QStringLiteral("TipoFirma"), 0), 3);
    }

    // DeleteConfiguration returns 1 when there is no file to delete, and 0 after deleting one. It
    // also clears GV to the values checked below, which differ from both the first-run values and
    // the defaults of a loaded file.
    void deleteConfiguration()
    {
        QCOMPARE(DeleteConfiguration(), 1);

        QVERIFY(WriteAll(configPath(), "[Application]\r\nIniVer=1\r\nTipoFirma=4\r\nLanguage=2\r\n"));
        QVERIFY(LoadConfiguration(GV));
        GV.FR_Server = QStringLiteral("https://arss.example.test");
        GV.SC_SlotNum = 5;
        QCOMPARE(DeleteConfiguration(), 0);
        QVERIFY(!QFile::exists(configPath()));
        QVERIFY(!GV.LoadedConfig);
        QCOMPARE(GV.TipoFirma, quint8(2));
        QCOMPARE(GV.IniVer, 0);
        QCOMPARE(GV.SignatureSec, 0.5f);
        QCOMPARE(GV.PadesDimensionX, 72);
        QCOMPARE(GV.PadesDimensionY, 72);
        QCOMPARE(GV.NomeServerTelvar, QString());
        QCOMPARE(GV.CheckIni, QString());
        QVERIFY(GV.DataFirma.isValid());
        // Untouched by clearing.
        QCOMPARE(GV.FR_Server, QStringLiteral("https://arss.example.test"));
        QCOMPARE(GV.SC_SlotNum, 5);
        QCOMPARE(GV.LinguaInt, 2);
    }

    // Failure returns -1, fills in the error text when a pointer is given, and leaves GV as it
    // was.
    void deleteThatFailsReportsMinusOne()
    {
        // A non-empty folder under the file's name cannot be deleted as a file, whoever runs the test.
        QVERIFY(QDir().mkpath(configPath() + QStringLiteral("/inside")));
        // Set so the check below can show that a failed delete does not clear the record.
        GV.TipoFirma = 4;
        QString error;
        QCOMPARE(DeleteConfiguration(&error), -1);
        QVERIFY(!error.isEmpty());
        QCOMPARE(GV.TipoFirma, quint8(4));
    }

    // RestoreDefaultConfiguration returns 1 when there is no default file. Otherwise it copies
    // that file over the configuration byte for byte, keeps the default file, loads the copy into
    // GV and returns 0.
    void restoreDefaultConfiguration()
    {
        QCOMPARE(RestoreDefaultConfiguration(), 1);

        const QByteArray defaults = "[Application]\r\nIniVer=1\r\nTipoFirma=4\r\nPadesPositionX=10\r\n";
        QVERIFY(WriteAll(DefaultConfigurationFilePath(), defaults));
        QCOMPARE(RestoreDefaultConfiguration(), 0);
        QCOMPARE(ReadAll(configPath()), defaults);
        QCOMPARE(ReadAll(DefaultConfigurationFilePath()), defaults);
        QVERIFY(GV.LoadedConfig);
        QCOMPARE(GV.TipoFirma, quint8(4));
        QCOMPARE(GV.PadesPositionX, 10);
    }

    // An 8-byte limit makes the copy fail. The result is -1, no configuration file is left behind
    // and GV is not marked as loaded.
    void restoreThatCannotCopyReportsMinusOne()
    {
        QVERIFY(WriteAll(DefaultConfigurationFilePath(), "[Application]\r\nIniVer=1\r\nTipoFirma=4\r\n"));
        int code = 0;
        QString error;
        {
            FileSizeLimit limit(8);
            QVERIFY(limit.ok());
            code = RestoreDefaultConfiguration(&error);
        }
        QCOMPARE(code, -1);
        QVERIFY(!QFile::exists(configPath()));
        QVERIFY(!GV.LoadedConfig);
    }

    // SetFirstRunValues sets TipoFirma to 1 and clears FR_Server, but leaves the other fields set
    // here, such as CommonName, TokenId and UseOTP, as they were.
    void firstRunValuesLeaveTheOtherFieldsAlone()
    {
        GV.CommonName = QStringLiteral("Mario");
        GV.FA_Dominio = QStringLiteral("dom");
        GV.TokenId = QStringLiteral("tok");
        GV.PosizionamentoQRCode = 1;
        GV.UseOTP = false;
        GV.FR_Server = QStringLiteral("srv");
        SetFirstRunValues();
        QCOMPARE(GV.TipoFirma, quint8(1));
        QCOMPARE(GV.FR_Server, QString());
        QCOMPARE(GV.CommonName, QStringLiteral("Mario"));
        QCOMPARE(GV.FA_Dominio, QStringLiteral("dom"));
        QCOMPARE(GV.TokenId, QStringLiteral("tok"));
        QCOMPARE(GV.PosizionamentoQRCode, 1);
        QCOMPARE(GV.UseOTP, false);
    }
};

// Builds a main that runs every private slot without creating a GUI application. Because the class
// is declared in this .cpp with Q_OBJECT, the moc output included below is needed.
QTEST_GUILESS_MAIN(TestConfiguration)
#include "tst_configuration.moc"
