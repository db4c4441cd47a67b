// The archive client of the shell services (ArchiveService, which the window program and the
// command line share) against the local archive test server: the start-up token
// request through the real start-up routine, the software list from the deployment's address, the
// registration with the service's code in the answer, and an upload without signer data refused
// before any request.

#include "ArchiveTestServer.h"
#include "ProcessStateGuard.h"
#include "ScriptedPrompts.h"
#include "TestTools.h"
#include "app/StartupChecks.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/uGlobalDefinitions.h"
#include "remote/ArchiveService.h"

#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace telvar;
using telvar::test::ArchiveTestServer;
using telvar::test::ProcessStateGuard;
using telvar::test::ScriptedPrompts;

class TstArchiveService : public QObject {
    Q_OBJECT

    std::optional<ArchiveTestServer> m_archive;
    std::optional<ProcessStateGuard> m_guard;
    QTemporaryDir m_tmp;

private slots:
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        QVERIFY(EnsureDataFolder());
        m_archive.emplace();
        QVERIFY2(m_archive->ok(), qPrintable(m_archive->error()));
    }

    void init()
    {
        QVERIFY(m_archive->reset());
        m_guard.emplace();
        DeploymentSettings deployment;
        deployment.archiveDefaultUrl = m_archive->baseUrl();
        deployment.softwareListUrl = m_archive->softwareListUrl();
        deployment.extraCaBundle = m_archive->caFile();
        SetDeployment(deployment);
    }

    void cleanup() { m_guard.reset(); }

    void cleanupTestCase() { m_archive.reset(); }

    // Start-up: the software list from the deployment's address, then the token request of the
    // Telvar check; a wrong password is asked again, the right one gives a token the service knows.
    void startupTokenAndSoftwareList()
    {
        ArchiveService services;
        services.CreateArchiveClient();
        const QString list = m_tmp.filePath(QStringLiteral("new_software_list.txt"));
        QVERIFY(services.DownloadSoftwareList(list));
        QCOMPARE(telvar::test::ReadAll(list), m_archive->softwareList().toUtf8() + "\n");

        const auto demo = m_archive->user();
        TRec_GV gv;
        gv.NomeServerTelvar = m_archive->baseUrl();
        gv.UserId = demo.user;
        gv.UseOTP = false;
        gv.TokenId.clear();
        ScriptedPrompts prompts;
        prompts.passwords = {demo.password + QStringLiteral("x"), demo.password};
        bool obtained = false;
        QCOMPARE(CheckTelvarAccount(true, gv, prompts, services, &obtained), CheckOutcome::Continue);
        QVERIFY(obtained);
        QVERIFY(gv.TokenId.size() >= 32);
        QCOMPARE(prompts.messages(),
                 QStringList{QStringLiteral("La Password o l'OTP inseriti non sono validi, riprovare.")});
        QCOMPARE(m_archive->stats().tokensIssued, 1);

        // Cancelling the password prompt ends the request without a token.
        gv.TokenId.clear();
        ScriptedPrompts cancelled;
        QCOMPARE(CheckTelvarAccount(true, gv, cancelled, services, &obtained), CheckOutcome::Continue);
        QVERIFY(!obtained);
        QVERIFY(gv.TokenId.isEmpty());
        services.FreeArchiveClient();
        QVERIFY2(m_archive->stats().violations.isEmpty(), qPrintable(m_archive->stats().describeViolations()));
    }

    // The registration's answer carries the service's code; the client is made on first use.
    void registrationAnswer()
    {
        ArchiveService services;
        const TokenAnswer taken = services.GetRegisterNewUser(
            m_archive->baseUrl(), m_archive->user().user, QStringLiteral("Pw1!abcd"), QStringLiteral("x@esempio.it"));
        QVERIFY(taken.ServiceAvailable);
        QVERIFY(taken.MsgErr);
        QCOMPARE(taken.MsgErrCode, 93);
        const TokenAnswer fresh =
            services.GetRegisterNewUser(m_archive->baseUrl(), QStringLiteral("Utente_Nuovo"),
                                        QStringLiteral("Pw1!abcd"), QStringLiteral("n@esempio.it"));
        QVERIFY(!fresh.MsgErr);
        QCOMPARE(fresh.MsgMsg, QStringLiteral("OK"));
        QCOMPARE(m_archive->stats().count("register"), 2);
    }

    // A service that cannot be reached: the token request says so in its answer, the software list
    // is not written, and an upload without its signer data is refused before any request.
    void unreachableAndIncomplete()
    {
        DeploymentSettings deployment = Deployment();
        deployment.extraCaBundle.clear(); // the test CA is not trusted
        SetDeployment(deployment);
        ArchiveService services;
        const TokenAnswer answer = services.GetRegisterUser(m_archive->baseUrl(), m_archive->user().user,
                                                            m_archive->user().password, QString());
        QVERIFY(answer.ServiceAvailable);
        QVERIFY(answer.MsgErr);
        QCOMPARE(answer.MsgErrCode, kEsitoErroreConnessione);
        // Not the password's fault, and the start-up's token request says what failed instead.
        QVERIFY2(answer.Failure.contains(QStringLiteral("certificato")), qPrintable(answer.Failure));
        TRec_GV gv;
        gv.NomeServerTelvar = m_archive->baseUrl();
        gv.UserId = m_archive->user().user;
        gv.UseOTP = false;
        ScriptedPrompts prompts;
        prompts.passwords = {m_archive->user().password};
        bool obtained = true;
        QCOMPARE(CheckTelvarAccount(true, gv, prompts, services, &obtained), CheckOutcome::Continue);
        QVERIFY(!obtained);
        QCOMPARE(prompts.messages().size(), 1);
        QVERIFY2(prompts.messages().first().startsWith(QStringLiteral("Impossibile ottenere il token")),
                 qPrintable(prompts.messages().first()));
        QVERIFY(!services.DownloadSoftwareList(m_tmp.filePath(QStringLiteral("absent.txt"))));
        QVERIFY(!QFileInfo::exists(m_tmp.filePath(QStringLiteral("absent.txt"))));

        TCaricamentoTelvar upload;
        upload.URLTelvar = m_archive->baseUrl();
        upload.FileName = QStringLiteral("contratto.pdf");
        QCOMPARE(services.CaricaSuTelvarServer(upload), kRetCodeErroreConnessione);
        QCOMPARE(m_archive->stats().total(), 0);
    }
};

QTEST_GUILESS_MAIN(TstArchiveService)
#include "tst_archive_service.moc"
