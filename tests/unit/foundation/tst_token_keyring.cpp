// The archive access token in the system keyring. Run twice by CTest: inside a private D-Bus session
// with an unlocked gnome-keyring (TELVAR_KEYRING_EXPECTED=1, see run_in_keyring_session.sh), and
// with no session bus at all (TELVAR_KEYRING_EXPECTED=0), where the token stays in the INI file.

#include "TestTools.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/IniFile.h"
#include "foundation/SecretKeyring.h"
#include "foundation/uGestioneIniFile.h"
#include "foundation/uGlobalDefinitions.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>

using namespace telvar;
using namespace std::chrono_literals;
using telvar::test::ReadAll;
using telvar::test::WriteAll;

namespace {

const QString kService = QStringLiteral("TelvarSign");

bool keyringExpected()
{
    return qEnvironmentVariableIntValue("TELVAR_KEYRING_EXPECTED") == 1;
}

QString iniToken()
{
    return IniFile(ConfigurationFilePath())
        .readString(QStringLiteral("Application"), QStringLiteral("TockenId"), QStringLiteral("<missing>"));
}

KeyringResult keyringToken()
{
    return SecretKeyring(kService).read(TokenKeyringKey());
}

mode_t fileMode(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

TRec_GV accountRecord(const QString& token)
{
    TRec_GV rec;
    SetFirstRunValues(rec);
    rec.UserId = QStringLiteral("utente_01");
    rec.TokenId = token;
    return rec;
}

// A new run of the program: nothing learned about the keyring, the record read from the file.
TRec_GV loadAsNewRun()
{
    ForgetTokenStoreState();
    TRec_GV rec;
    LoadConfiguration(rec);
    return rec;
}

} // namespace

class TestTokenKeyring : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        DeploymentSettings deployment;
        deployment.archiveDefaultUrl = QStringLiteral("https://archivio.example.test");
        SetDeployment(deployment);
        QVERIFY(EnsureDataFolder());
    }

    void init()
    {
        QFile::remove(ConfigurationFilePath());
        if (keyringExpected())
            QVERIFY(SecretKeyring(kService).remove(TokenKeyringKey()).ok());
        ForgetTokenStoreState();
        GV = TRec_GV{};
    }

    void keyringCallsAnswerAsValues()
    {
        const SecretKeyring keyring(kService);
        const QString key = QStringLiteral("tst_token_keyring round trip");
        if (!keyringExpected()) {
            const KeyringResult answer = keyring.write(key, QStringLiteral("segreto"));
            QCOMPARE(answer.status, KeyringResult::Status::Unavailable);
            QVERIFY(!answer.errorText.isEmpty());
            QCOMPARE(keyring.read(key).status, KeyringResult::Status::Unavailable);
            return;
        }
        QCOMPARE(keyring.read(key).status, KeyringResult::Status::NotFound);
        QVERIFY(keyring.write(key, QStringLiteral("primo")).ok());
        QVERIFY(keyring.write(key, QStringLiteral("sëcondo \u20ac")).ok());
        const KeyringResult read = keyring.read(key);
        QVERIFY(read.ok());
        QCOMPARE(read.value, QStringLiteral("sëcondo \u20ac"));
        // Another application name does not see it.
        QCOMPARE(SecretKeyring(QStringLiteral("AltroProgramma")).read(key).status, KeyringResult::Status::NotFound);
        QVERIFY(keyring.remove(key).ok());
        QCOMPARE(keyring.read(key).status, KeyringResult::Status::NotFound);
        QVERIFY(keyring.remove(key).ok()); // nothing left to remove is no failure
    }

    void savedTokenLivesInTheKeyringOnly()
    {
        if (!keyringExpected())
            QSKIP("needs the private keyring");
        const QString token = QStringLiteral("eyJ0b2tlbiI6InNlZ3JldG8ifQ==");
        QVERIFY(bool(SaveConfiguration(accountRecord(token))));
        QVERIFY(TokenInKeyring());
        QCOMPARE(iniToken(), QString());
        QVERIFY(!ReadAll(ConfigurationFilePath()).contains(token.toUtf8()));
        QCOMPARE(keyringToken().value, token);

        const TRec_GV loaded = loadAsNewRun();
        QCOMPARE(loaded.UserId, QStringLiteral("utente_01"));
        QCOMPARE(loaded.TokenId, token);

        // A new token replaces the old one; an emptied token leaves the keyring.
        TRec_GV rec = loaded;
        rec.TokenId = QStringLiteral("nuovo-token");
        QVERIFY(bool(SaveConfiguration(rec)));
        QCOMPARE(keyringToken().value, QStringLiteral("nuovo-token"));
        rec.TokenId.clear();
        QVERIFY(bool(SaveConfiguration(rec)));
        QCOMPARE(keyringToken().status, KeyringResult::Status::NotFound);
        QCOMPARE(loadAsNewRun().TokenId, QString());
    }

    void tokenInTheIniMovesToTheKeyring()
    {
        if (!keyringExpected())
            QSKIP("needs the private keyring");
        QVERIFY(WriteAll(ConfigurationFilePath(), "[Application]\r\nIniVer=1\r\nTipoFirma=1\r\nUserId=utente_01\r\n"
                                                  "TockenId=token-da-ini\r\nNomeServerTelvar=x\r\n"));
        const TRec_GV loaded = loadAsNewRun();
        QCOMPARE(loaded.TokenId, QStringLiteral("token-da-ini"));
        QCOMPARE(keyringToken().value, QStringLiteral("token-da-ini"));
        QCOMPARE(iniToken(), QString());
        QVERIFY(!ReadAll(ConfigurationFilePath()).contains("token-da-ini"));
        // The rest of the file is as it was.
        QCOMPARE(
            IniFile(ConfigurationFilePath()).readString(QStringLiteral("Application"), QStringLiteral("UserId"), {}),
            QStringLiteral("utente_01"));
        // The next run finds it in the keyring.
        QCOMPARE(loadAsNewRun().TokenId, QStringLiteral("token-da-ini"));
    }

    void anOldFormatFileMovesItsTokenToo()
    {
        if (!keyringExpected())
            QSKIP("needs the private keyring");
        QFile::remove(ConfigurationFilePath() + QStringLiteral(".old"));
        QVERIFY(WriteAll(ConfigurationFilePath(), "[Application]\r\nIniVer=0\r\nUserId=utente_01\r\n"
                                                  "TockenId=token-vecchio\r\nPadesPagePos=3\r\n"));
        const TRec_GV loaded = loadAsNewRun();
        QCOMPARE(loaded.IniVer, 1);
        QCOMPARE(loaded.TokenId, QStringLiteral("token-vecchio"));
        QCOMPARE(keyringToken().value, QStringLiteral("token-vecchio"));
        QVERIFY(!ReadAll(ConfigurationFilePath()).contains("token-vecchio"));
        QFile::remove(ConfigurationFilePath() + QStringLiteral(".old"));
    }

    void deletingTheConfigurationRemovesTheToken()
    {
        if (!keyringExpected())
            QSKIP("needs the private keyring");
        QVERIFY(bool(SaveConfiguration(accountRecord(QStringLiteral("token-da-cancellare")))));
        QCOMPARE(keyringToken().value, QStringLiteral("token-da-cancellare"));
        ForgetTokenStoreState(); // also when this run never read the keyring
        QCOMPARE(DeleteConfiguration(), 0);
        QCOMPARE(keyringToken().status, KeyringResult::Status::NotFound);
    }

    void withoutAKeyringTheTokenStaysInTheOwnerOnlyIni()
    {
        if (keyringExpected())
            QSKIP("runs without a session bus");
        const QString token = QStringLiteral("token-nel-file");
        QVERIFY(bool(SaveConfiguration(accountRecord(token))));
        QVERIFY(!TokenInKeyring());
        QCOMPARE(iniToken(), token);
        QCOMPARE(fileMode(ConfigurationFilePath()), mode_t(0600));
        QCOMPARE(loadAsNewRun().TokenId, token);
        QCOMPARE(iniToken(), token); // not moved anywhere
        QCOMPARE(DeleteConfiguration(), 0);
    }

    // Last: it stops the keyring daemon for a while, and a stuck keyring call keeps Qt Keychain's
    // queue busy until the bus gives up on it.
    void aKeyringThatDoesNotAnswerIsNotWaitedFor()
    {
        if (!keyringExpected())
            QSKIP("needs the private keyring");
        const pid_t daemon = qEnvironmentVariableIntValue("TELVAR_KEYRING_PID");
        QVERIFY(daemon > 0);
        QCOMPARE(::kill(daemon, SIGSTOP), 0);
        auto resume = qScopeGuard([daemon] { ::kill(daemon, SIGCONT); });

        const KeyringResult answer = SecretKeyring(kService, 300ms).read(QStringLiteral("qualsiasi"));
        QCOMPARE(answer.status, KeyringResult::Status::Unavailable);
        QVERIFY(answer.errorText.contains(QStringLiteral("300 ms")));

        // The configuration then keeps the token in its file, and does not ask the keyring again.
        ForgetTokenStoreState(300ms);
        const QString token = QStringLiteral("token-senza-portachiavi");
        QVERIFY(bool(SaveConfiguration(accountRecord(token))));
        QVERIFY(!TokenInKeyring());
        QCOMPARE(iniToken(), token);
        QCOMPARE(fileMode(ConfigurationFilePath()), mode_t(0600));
        // Once the keyring answers again, this run still does not move the token: it learned that the
        // keyring is not there and keeps to the file until the next start.
        resume.dismiss();
        QCOMPARE(::kill(daemon, SIGCONT), 0);
        QVERIFY(bool(SaveConfiguration(accountRecord(QStringLiteral("token-successivo")))));
        QCOMPARE(iniToken(), QStringLiteral("token-successivo"));
    }
};

QTEST_GUILESS_MAIN(TestTokenKeyring)
#include "tst_token_keyring.moc"
