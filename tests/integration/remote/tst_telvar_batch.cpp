// The Telvar type end to end: the PAdES batch of type 1 on a copy of the SoftHSM FIRMA token signs,
// encrypts and uploads through the real archive client to the local archive test server. The key
// read back from each stamp's QR code lets the server decrypt the archived copy, which must be the
// signed PDF byte for byte and pass pdfsig. A failed upload shows its message and leaves no signed
// or encrypted copy behind, the original untouched.

#include "ArchiveTestServer.h"
#include "HsmFixture.h"
#include "ListHost.h"
#include "LogFile.h"
#include "PdfTestSupport.h"
#include "ProcessStateGuard.h"
#include "ScriptedPrompts.h"
#include "TelvarQr.h"
#include "TestTools.h"
#include "app/uShellServices.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/uGlobalDefinitions.h"
#include "remote/ArchiveService.h"
#include "signing/batch/uFirmaPAdES.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace telvar;
using telvar::test::ArchiveStats;
using telvar::test::ArchiveTestServer;
using telvar::test::ListHost;
using telvar::test::ScriptedPrompts;

namespace {

QString HexSha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toUpper());
}

} // namespace

class TstTelvarBatch : public QObject {
    Q_OBJECT

    std::optional<ArchiveTestServer> m_archive;
    std::optional<test::ProcessStateGuard> m_state;
    std::optional<ArchiveService> m_services;
    ScriptedPrompts m_prompts;
    std::unique_ptr<QTemporaryDir> m_dir;
    test::HsmTokens m_hsm;
    QTemporaryDir m_nssDir;
    QString m_nss;

    QStringList copies(const QStringList& fixtures)
    {
        QDir().mkpath(m_dir->filePath("docs"));
        QStringList out;
        for (const QString& name : fixtures) {
            const QString to = m_dir->filePath("docs/" + name);
            QFile::copy(test::FixturePdf(name), to);
            out << to;
        }
        return out;
    }

    // Files the batch may leave in the data folder's TMP: none after a batch.
    static QStringList WorkFiles()
    {
        return QDir(DataFilePath(QStringLiteral("TMP"))).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(EnsureDataFolder());
        SetPrompts(&m_prompts);
        RegisterPAdESSigner();
        m_archive.emplace();
        QVERIFY2(m_archive->ok(), qPrintable(m_archive->error()));
        QFile::remove(DataFilePath("TelvarSeal.png"));
        QVERIFY(QFile::copy(qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/resources/seals/TelvarSeal.png",
                            DataFilePath("TelvarSeal.png")));
    }

    void init()
    {
        QVERIFY(m_archive->reset());
        m_state.emplace();
        DeploymentSettings deployment;
        deployment.extraCaBundle = m_archive->caFile();
        SetDeployment(deployment);
        m_services.emplace();
        SetServices({.archive = &*m_services});
        m_prompts = ScriptedPrompts();
        m_dir = std::make_unique<QTemporaryDir>();
        m_hsm = test::CopyHsmTokens(m_dir->path(), QStringLiteral("FIRMA"));
        QVERIFY2(m_hsm.ok(), qPrintable(m_hsm.error));
        if (m_nss.isEmpty()) { // pdfsig's trust store: the test CA, the same for every token copy
            QString error;
            m_nss = test::CreateNssDatabase(m_nssDir.filePath("nss"), m_hsm.ca(), &error);
            QVERIFY2(!m_nss.isEmpty(), qPrintable(error));
        }
        GV.SC_DriverPKCS11 = m_hsm.orderedModule;
        m_prompts.pins = {m_hsm.pin};

        test::ConfigureTelvarStamp(GV);

        // The account's token, from the service itself.
        const auto demo = m_archive->user();
        GV.NomeServerTelvar = m_archive->baseUrl();
        GV.UserId = demo.user;
        const TokenAnswer token = m_services->GetRegisterUser(GV.NomeServerTelvar, demo.user, demo.password, {});
        QVERIFY(!token.MsgErr);
        GV.TokenId = token.MsgMsg;
    }

    void cleanup()
    {
        SetServices({});
        m_services.reset();
        m_dir.reset();
        m_state.reset();
    }

    void cleanupTestCase() { m_archive.reset(); }

    // Two documents archived: each archived copy decrypts, with the key of its own QR code, to the
    // signed PDF beside the original, which pdfsig accepts.
    void archivesEverySignedDocument()
    {
        const QStringList inputs = copies({"classic.pdf", "landscape.pdf"});
        ListHost host(inputs);
        host.Run(TipoFirmaCode::Telvar, TipoSSCDCode::SmartCard, [](BatchRun& run) { DoFirmaPAdES(run); });
        QCOMPARE(host.MarksText(), QString("SS"));
        QVERIFY2(WorkFiles().isEmpty(), qPrintable(WorkFiles().join(' ')));

        for (int i = 0; i < inputs.size(); ++i) {
            const QString output = host.File(static_cast<int>(i)).NomeFilePdfSigned;
            QVERIFY(QFileInfo::exists(output));
            const auto qr = test::ReadTelvarQrKey(output, m_dir->path());
            QVERIFY(qr);
            QCOMPARE(qr->digest, HexSha256(test::ReadAll(inputs[i])));
            QVERIFY(m_archive->setKey(qr->digest, qr->key));
        }
        const ArchiveStats stats = m_archive->stats();
        QVERIFY2(stats.violations.isEmpty(), qPrintable(stats.describeViolations()));
        QCOMPARE(stats.uploads.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const auto& stored = stats.uploads.at(i);
            const QString output = host.File(static_cast<int>(i)).NomeFilePdfSigned;
            QVERIFY(stored.accepted);
            QVERIFY2(stored.decrypted && stored.matches, qPrintable(stored.decryptError));
            QCOMPARE(stored.fileName, QFileInfo(inputs[i]).fileName());
            QCOMPARE(test::ReadAll(stored.decryptedFile), test::ReadAll(output));
            QVERIFY(stored.signerText.startsWith(QLatin1Char('{')));
            const auto report = test::RunPdfsig(m_nss, stored.decryptedFile);
            QVERIFY2(report.valid == 1 && report.trusted == 1 && report.totalDocument == 1, qPrintable(report.text));
        }
        QVERIFY(!test::LogFileContent().contains(GV.TokenId.toUtf8()));
    }

    // The first document's upload fails, the second one's succeeds: the first shows the message of
    // its failure and leaves nothing behind.
    void failedUploadLeavesNothing_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        const QString removed = QString::fromUtf8("\r\nIl file firmato è stato rimosso.");
        QTest::newRow("413") << "status" << 413
                             << QString::fromUtf8("Errore caricamento file.\r\nIl file classic.pdf non è stato "
                                                  "caricato perchè eccede le dimensioni consentite.") +
                                    removed;
        QTest::newRow("503") << "status" << 503
                             << QString::fromUtf8("Errore non riconosciuto :\r\n ReturnCode = 503") + removed;
        QTest::newRow("expired token") << "expired" << 0
                                       << QString::fromUtf8("Errore non riconosciuto :\r\n ReturnCode = -9909") +
                                              removed;
        QTest::newRow("answer not JSON") << "not-json" << 0
                                         << QString::fromUtf8("Errore non riconosciuto :\r\n ReturnCode = 1000") +
                                                removed;
    }

    void failedUploadLeavesNothing()
    {
        QFETCH(QString, failure);
        QFETCH(int, code);
        QFETCH(QString, message);

        if (failure == QLatin1String("expired")) {
            QVERIFY(m_archive->expireTokens());
            // The second document gets a token that is valid again, as after a new request.
        } else {
            QVERIFY(m_archive->setFailure(failure, "upload", 1, code ? QJsonObject{{"code", code}} : QJsonObject{}));
        }
        const QStringList inputs = copies({"classic.pdf", "landscape.pdf"});
        const QByteArray original = test::ReadAll(inputs[0]);
        ListHost host(inputs);
        if (failure == QLatin1String("expired")) {
            m_prompts.onMessage = [&](const ScriptedPrompts::Shown&) {
                GV.TokenId =
                    m_services->GetRegisterUser(GV.NomeServerTelvar, GV.UserId, m_archive->user().password, {}).MsgMsg;
            };
        }
        host.Run(TipoFirmaCode::Telvar, TipoSSCDCode::SmartCard, [](BatchRun& run) { DoFirmaPAdES(run); });

        QCOMPARE(host.MarksText(), QString("NS"));
        QVERIFY2(m_prompts.messages().contains(message), qPrintable(m_prompts.messages().join('\n')));
        QVERIFY(!QFileInfo::exists(m_dir->filePath("docs/classic_Signed.pdf")));
        QVERIFY(host.File(0).NomeFilePdfSigned.isEmpty());
        QCOMPARE(test::ReadAll(inputs[0]), original);
        QVERIFY(QFileInfo::exists(host.File(1).NomeFilePdfSigned));
        QVERIFY2(WorkFiles().isEmpty(), qPrintable(WorkFiles().join(' ')));
        const ArchiveStats stats = m_archive->stats();
        QVERIFY2(stats.violations.isEmpty(), qPrintable(stats.describeViolations()));
        QCOMPARE(stats.uploads.size(), 2);
        QVERIFY(!stats.uploads.at(0).accepted);
        QVERIFY(stats.uploads.at(1).accepted);
    }
};

QTEST_MAIN(TstTelvarBatch)
#include "tst_telvar_batch.moc"
