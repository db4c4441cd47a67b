// telvarsign-cli --format telvar against the local archive test server, on a copy of the SoftHSM
// FIRMA token: each file is signed with the QR stamp, encrypted and uploaded by the program's own
// Telvar batch; the archived copy decrypts, with the key read back from the stamp, to the signed PDF
// that pdfsig accepts. "OK" only for an archived file; a failed upload prints the program's message
// and leaves no signed copy.

#include "ArchiveTestServer.h"
#include "HsmFixture.h"
#include "PdfTestSupport.h"
#include "TelvarQr.h"
#include "TestTools.h"
#include "foundation/DataFolder.h"
#include "foundation/uGestioneIniFile.h"
#include "foundation/uGlobalDefinitions.h"
#include "remote/client/uInterfaceTelvarServer.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace telvar;
using namespace telvar::test;

class TstCliTelvar : public QObject {
    Q_OBJECT

    QString m_cli = qEnvironmentVariable("TELVAR_CLI");
    std::optional<ArchiveTestServer> m_archive;
    std::unique_ptr<QTemporaryDir> m_dir;
    HsmTokens m_hsm;
    QTemporaryDir m_nssDir;
    QString m_nss;

    ToolResult run(const QStringList& arguments, const QByteArray& input)
    {
        return RunCli(arguments, input, m_dir->path());
    }

    QStringList telvarArgs(const QString& archive = {})
    {
        return {"sign",
                "--format",
                "telvar",
                "--archive",
                archive.isEmpty() ? m_archive->baseUrl() : archive,
                "--archive-user",
                m_archive->user().user,
                "--module",
                m_hsm.orderedModule,
                "--ca-file",
                m_archive->caFile()};
    }

    QString token()
    {
        TTelvarConnection connection;
        connection.caBundle = m_archive->caFile();
        TTelvarServer client(connection);
        TEsito esito;
        ClearEsito(esito);
        client.GetRegisterUser(m_archive->baseUrl(), m_archive->user().user, m_archive->user().password, {}, esito);
        return esito.MsgErr ? QString() : esito.MsgMsg;
    }

    static QStringList WorkFiles()
    {
        return QDir(DataFilePath(QStringLiteral("TMP"))).entryList(QDir::Files | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(m_cli).isExecutable(), "TELVAR_CLI does not name the built telvarsign-cli");
        m_archive.emplace();
        QVERIFY2(m_archive->ok(), qPrintable(m_archive->error()));
        // The stamp where the Telvar tests read its QR code back (the command line shares this data folder).
        QVERIFY(EnsureDataFolder());
        LoadConfiguration(GV); // as the program keeps it, then the placement
        ConfigureTelvarStamp(GV);
        QVERIFY(SaveConfiguration(GV).ok());
    }

    void init()
    {
        QVERIFY(m_archive->reset());
        m_dir = std::make_unique<QTemporaryDir>();
        m_hsm = CopyHsmTokens(m_dir->filePath("hsm"), QStringLiteral("FIRMA"));
        QVERIFY2(m_hsm.ok(), qPrintable(m_hsm.error));
        if (m_nss.isEmpty()) { // pdfsig's trust store: the test CA, the same for every token copy
            QString error;
            m_nss = CreateNssDatabase(m_nssDir.filePath("nss"), m_hsm.ca(), &error);
            QVERIFY2(!m_nss.isEmpty(), qPrintable(error));
        }
        for (const char* name : {"classic.pdf", "landscape.pdf"})
            QVERIFY(QFile::copy(FixturePdf(name), m_dir->filePath(name)));
    }

    void cleanupTestCase() { m_archive.reset(); }

    // Without the token line nothing is signed.
    void tokenLineRequired()
    {
        QStringList arguments = telvarArgs();
        arguments << "classic.pdf";
        const ToolResult result = run(arguments, (m_hsm.pin + "\n").toUtf8());
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err().contains("access token"), qPrintable(result.describe()));
        QVERIFY(!QFileInfo::exists(m_dir->filePath("classic_Signed.pdf")));
        QCOMPARE(m_archive->stats().total(), 0);
    }

    // Two files archived: OK for each, the archived copies decrypt with the stamps' keys to the
    // signed PDFs, which pdfsig accepts; the token is printed nowhere and no work file stays.
    void archivesEveryFile()
    {
        const QString tokenId = token();
        QVERIFY(!tokenId.isEmpty());
        QStringList arguments = telvarArgs();
        arguments << "classic.pdf"
                  << "landscape.pdf";
        const ToolResult result = run(arguments, (m_hsm.pin + "\n" + tokenId + "\n").toUtf8());
        QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
        QVERIFY(!result.text().contains(tokenId));
        QVERIFY2(WorkFiles().isEmpty(), qPrintable(WorkFiles().join(' ')));

        const QStringList names{"classic", "landscape"};
        for (const QString& name : names) {
            const QString output = m_dir->filePath(name + "_Signed.pdf");
            QVERIFY2(result.out().contains(QStringLiteral("OK %1.pdf -> ").arg(name)), qPrintable(result.describe()));
            QVERIFY(result.out().contains(QStringLiteral("%1_Signed.pdf\n").arg(name)));
            const auto qr = ReadTelvarQrKey(output, m_dir->path());
            QVERIFY(qr);
            QVERIFY(m_archive->setKey(qr->digest, qr->key));
        }
        const ArchiveStats stats = m_archive->stats();
        QVERIFY2(stats.violations.isEmpty(), qPrintable(stats.describeViolations()));
        QCOMPARE(stats.uploads.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const ArchiveUpload& stored = stats.uploads.at(i);
            QVERIFY(stored.accepted);
            QVERIFY2(stored.decrypted && stored.matches, qPrintable(stored.decryptError));
            QCOMPARE(ReadAll(stored.decryptedFile), ReadAll(m_dir->filePath(names[i] + "_Signed.pdf")));
            const auto report = RunPdfsig(m_nss, stored.decryptedFile);
            QVERIFY2(report.valid == 1 && report.trusted == 1, qPrintable(report.text));
        }
    }

    // A failed upload: FAIL with the program's message, no signed copy of that file, exit 1.
    void failedUpload_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("secondArchived");

        QTest::newRow("413") << "413"
                             << QString::fromUtf8("FAIL classic.pdf: Errore caricamento file. Il file classic.pdf non "
                                                  "è stato caricato perchè eccede le dimensioni consentite. Il file "
                                                  "firmato è stato rimosso.")
                             << true;
        QTest::newRow("expired token")
            << "expired"
            << QString::fromUtf8("FAIL classic.pdf: Errore non riconosciuto :  ReturnCode = -9909 Il file firmato è "
                                 "stato rimosso.")
            << false;
        QTest::newRow("service not reachable")
            << "closed"
            << QString::fromUtf8("FAIL classic.pdf: Errore non riconosciuto :  ReturnCode = 1000 Il file firmato è "
                                 "stato rimosso.")
            << false;
    }

    void failedUpload()
    {
        QFETCH(QString, failure);
        QFETCH(QString, reason);
        QFETCH(bool, secondArchived);

        const QString tokenId = token();
        QString archive;
        if (failure == "413")
            QVERIFY(m_archive->setFailure("status", "upload", 1, {{"code", 413}}));
        else if (failure == "expired")
            QVERIFY(m_archive->expireTokens());
        else
            archive = m_archive->closedBase();
        const QByteArray original = ReadAll(m_dir->filePath("classic.pdf"));
        QStringList arguments = telvarArgs(archive);
        arguments << "classic.pdf"
                  << "landscape.pdf";
        const ToolResult result = run(arguments, (m_hsm.pin + "\n" + tokenId + "\n").toUtf8());
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.out().contains(reason), qPrintable(result.describe()));
        QVERIFY(!QFileInfo::exists(m_dir->filePath("classic_Signed.pdf")));
        QCOMPARE(ReadAll(m_dir->filePath("classic.pdf")), original);
        QCOMPARE(QFileInfo::exists(m_dir->filePath("landscape_Signed.pdf")), secondArchived);
        QCOMPARE(result.out().contains("OK landscape.pdf -> "), secondArchived);
        QVERIFY2(WorkFiles().isEmpty(), qPrintable(WorkFiles().join(' ')));
        QVERIFY2(m_archive->stats().violations.isEmpty(), qPrintable(m_archive->stats().describeViolations()));
    }

    // A wrong PIN: every file fails with the activation's message, nothing is uploaded.
    void wrongPin()
    {
        QStringList arguments = telvarArgs();
        arguments << "classic.pdf";
        const ToolResult result = run(arguments, "0000\n" + token().toUtf8() + "\n");
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.out().startsWith("FAIL classic.pdf: "), qPrintable(result.describe()));
        QVERIFY(!QFileInfo::exists(m_dir->filePath("classic_Signed.pdf")));
        QCOMPARE(m_archive->stats().count("upload"), 0);
    }
};

QTEST_GUILESS_MAIN(TstCliTelvar)
#include "tst_cli_telvar.moc"
