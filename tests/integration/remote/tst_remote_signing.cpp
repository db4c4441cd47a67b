// The remote and automatic signing devices end to end against the local ARSS test server: the
// batches of every format sign through them and each output is checked by the same independent
// verifiers as the token's; the activation failures give their messages and leave nothing behind;
// the session is closed once at the end of every batch, also a failed one; the device window's
// checks. The server's request-shape checks judge every envelope.

#include "ArssTestServer.h"
#include "ListHost.h"
#include "LogFile.h"
#include "PdfTestSupport.h"
#include "ProcessStateGuard.h"
#include "ScriptedPrompts.h"
#include "TestTools.h"
#include "app/session/uFirmaCommonCode.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "remote/uFirmaRemotaAruba.h"
#include "signing/batch/uFirmaFormati.h"
#include "signing/batch/uFirmaPAdES.h"
#include "signing/engine/pkcs11/CertificateStorage.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace telvar;
using telvar::test::ArssStats;
using telvar::test::ArssTestServer;
using telvar::test::ListHost;
using telvar::test::ReadAll;
using telvar::test::RunTool;
using telvar::test::ScriptedPrompts;
using telvar::test::ToolResult;
using telvar::test::WriteAll;

namespace {
// The batch's own closing message after every failed activation; activationFailures expects it as
// the last, and often the only, entry of m_prompts.messages(), and the comparison is exact.
const QString kNonAttivata = QStringLiteral("Errore: La firma non è stata attivata. Esco dal ciclo di firma");
// Expected for a wrong password, a wrong delegate password, an automatic owner without an at-sign
// and a refused certificate request, on both devices; the "\r\n" breaks must match, since the
// whole message list is compared with QCOMPARE.
const QString kCredenziali =
    QStringLiteral("Credenziali, Passprd e/o OTP, errati\r\nLa sessione di firma viene interrotta.\r\nRiprovare.");
// Differs from kCredenziali, so the session-refused and used-OTP rows show that the flow tells a
// refused session apart from a refused certificate request.
const QString kOtp = QStringLiteral("OTP errata o scaduta\r\nLa sessione di firma viene interrotta.\r\nRiprovare.");
// What the user reads when the request got no answer to judge the credentials by.
QString Communication(const QString& reason)
{
    // The reason sits between a fixed opening line and the same two closing lines that
    // kCredenziali and kOtp end with. For example, Communication(kUnrecognised) is the opening
    // line, "\r\n", the unrecognised-answer sentence, then "\r\nLa sessione di firma viene
    // interrotta.\r\nRiprovare.".
    return QStringLiteral("Errore di comunicazione con il servizio di firma remota.\r\n") + reason +
           QStringLiteral("\r\nLa sessione di firma viene interrotta.\r\nRiprovare.");
}
// One reason shared by two rows, a garbage certificate answer and a session answer without a
// return, so both failures must reach the user with the same wording.
const QString kUnrecognised = QStringLiteral("La risposta del server non è stata riconosciuta.");
// Only the verification paths show this text: remoteVerification with a wrong password and
// automaticVerification with a wrong delegate password. Activation failures never do.
const QString kVerifica =
    QStringLiteral("Credenziali Utente e/o Passprd  errati\r\nLa sessione di firma viene interrotta.\r\nRiprovare.");

// Each value is cast to quint8 and handed to BatchFirma and ListHost::Run, and compared in
// expectedOutput and verifyOutput. An unscoped enum converts to int for the QTest int columns
// without a cast.
enum Format { CAdES = 3, XAdES = 4, ASiC = 5, JAdES = 6, PAdES = 2 };
} // namespace

// The test server and the NSS database live for the whole case; every test function starts from
// init(): a new state guard, freshly scripted prompts, a reset server, a new temporary folder and
// a deployment aimed at the test server.
class TstRemoteSigning : public QObject {
    Q_OBJECT

    std::optional<ArssTestServer> m_arss;
    // Emplaced in init and reset in cleanup, so one guard spans each test function.
    std::optional<telvar::test::ProcessStateGuard> m_state;
    // Held by value and registered with SetPrompts once per init. Later assignments such as
    // m_prompts = ScriptedPrompts() replace the script but keep the object at the address already
    // registered.
    ScriptedPrompts m_prompts;
    // A unique_ptr, so init can make a new folder for each test and cleanup can delete it; every
    // test's inputs and outputs go under its "docs" subfolder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The NSS database is created once in initTestCase and trusts the signer CA; verifyOutput
    // hands its path to pdfsig for PAdES outputs.
    QTemporaryDir m_nssDir;
    QString m_nss;

    // Calls nextOtp on every call, so a list of several credentials gives every scripted
    // activation an OTP of its own.
    RemoteCredentials goodCredentials()
    {
        const auto user = m_arss->remoteUser();
        return {user.user, user.password, m_arss->nextOtp()};
    }

    // Answers the next activation of `device` with good credentials.
    void answerGood(quint8 device)
    {
        // The remote device is answered through the credentials window (user, password, OTP), any
        // other device through the delegate password window. Each branch replaces the earlier
        // script rather than adding to it.
        if (device == TipoSSCDCode::FirmaRemota)
            m_prompts.credentials = {goodCredentials()};
        else
            m_prompts.passwords = {m_arss->automaticUser().delegatePassword};
    }

    // PAdES copies the PDF fixture, XAdES writes an XML invoice whose amount depends on the index,
    // and every other format gets a text file. The index in each name keeps the files of one call
    // apart.
    QStringList makeFiles(int format, int count)
    {
        const QString docs = m_dir->filePath("docs");
        QDir().mkpath(docs);
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            QString path;
            if (format == PAdES) {
                path = docs + QStringLiteral("/Contratto%1.pdf").arg(i);
                QFile::copy(telvar::test::FixturePdf("classic.pdf"), path);
            } else if (format == XAdES) {
                path = docs + QStringLiteral("/Fattura%1.xml").arg(i);
                WriteAll(path, "<?xml version=\"1.0\"?>\n<Fattura><Importo>10" + QByteArray::number(i) +
                                   ".00</Importo></Fattura>\n");
            } else {
                // The name carries spaces and an ampersand, and CAdES, JAdES and ASiC all sign
                // this file.
                path = docs + QStringLiteral("/Nota & appunti %1.txt").arg(i);
                WriteAll(path, "Testo " + QByteArray::number(i) + ", 100.00 EUR.\n");
            }
            paths << path;
        }
        return paths;
    }

    // Derives the output path from the input. For ".../Nota & appunti 0.txt": CAdES gives
    // ".../Nota & appunti 0_Signed.txt.p7m", JAdES gives ".../Nota & appunti 0_Signed.txt", and
    // ASiC with count 2 called on the last input gives ".../Nota & appunti 1_Signed.asice".
    static QString expectedOutput(int format, const QString& input, int count)
    {
        const QFileInfo in(input);
        const QString base = in.path() + "/" + in.completeBaseName();
        switch (format) {
        case CAdES:
            return base + "_Signed." + in.suffix() + ".p7m";
        case ASiC:
            // The count picks the container: a single file yields ".asics" with no "_Signed"
            // suffix, while more files share one ".asice" named after the input passed in.
            return count == 1 ? base + ".asics" : base + "_Signed.asice";
        default:
            return base + "_Signed." + in.suffix();
        }
    }

    void runBatch(int format, quint8 device, ListHost& host)
    {
        // A failing QVERIFY here returns from runBatch only. The calling slot carries on, but the
        // test is already recorded as failed.
        QVERIFY(BatchFirma(static_cast<quint8>(format)));
        host.Run(static_cast<quint8>(format), device);
    }

    void expectNoViolation()
    {
        // stats.valid is checked first, so a failed read of the statistics is not taken for an
        // empty list of violations.
        const ArssStats stats = m_arss->stats();
        QVERIFY(stats.valid);
        QVERIFY2(stats.violations.isEmpty(), qPrintable(stats.violations.join('\n')));
    }

    // The independent verifier of each format accepts the output.
    void verifyOutput(int format, const QStringList& inputs, const QString& output)
    {
        const QString ca = m_arss->signerCaFile();
        // Left default-constructed by the PAdES branch, which returns before the shared exit-code
        // check below.
        ToolResult run;
        switch (format) {
        case CAdES:
            run = telvar::test::VerifyCms(output, ca);
            break;
        case XAdES:
            run = RunTool("xmlsec1", {"--verify", "--trusted-pem", ca, output});
            break;
        case JAdES:
            // The Node script comes from the source tree named by TELVAR_TEST_SOURCE_DIR, and it
            // checks against the signer certificate, not the CA.
            run = RunTool("node", {qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/js/verify_jws.mjs", output,
                                   m_arss->signerCertFile()});
            break;
        case ASiC: {
            const QString unpacked = m_dir->filePath("unpacked");
            // Clears files unpacked by an earlier call in the same test, so a stale signature
            // cannot pass for the new one.
            QDir(unpacked).removeRecursively();
            run = RunTool("unzip", {"-q", output, "-d", unpacked});
            QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
            // A single-file container holds a detached signature over the original input; a
            // multi-file one signs ASiCManifest001.xml, which in turn lists the files.
            run = inputs.size() == 1 ? telvar::test::VerifyCms(unpacked + "/META-INF/signature.p7s", ca, inputs.first())
                                     : telvar::test::VerifyCms(unpacked + "/META-INF/signature001.p7s", ca,
                                                               unpacked + "/META-INF/ASiCManifest001.xml");
            break;
        }
        case PAdES: {
            const auto report = telvar::test::RunPdfsig(m_nss, output);
            // The pdfsig report must show exactly one valid, trusted signature covering the whole
            // document, and qpdf must find the file structure clean.
            QVERIFY2(report.valid == 1 && report.trusted == 1 && report.totalDocument == 1, qPrintable(report.text));
            QString check;
            QVERIFY2(telvar::test::QpdfCheckClean(output, &check), qPrintable(check));
            return;
        }
        }
        // For every format but PAdES, the verdict is the exit code of the tool chosen above.
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(EnsureDataFolder());
        RegisterFormatSigners();
        RegisterPAdESSigner();
        RegisterRemoteSigningDevices();
        // The old seal is removed first because QFile::copy does not overwrite an existing file.
        QFile::remove(DataFilePath("PAdESSeal.png"));
        QVERIFY(QFile::copy(qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/resources/seals/PAdESSeal.png",
                            DataFilePath("PAdESSeal.png")));
        m_arss.emplace();
        QVERIFY2(m_arss->ok(), qPrintable(m_arss->error()));
        QString error;
        // The database trusts the signer CA, so pdfsig can report a remote signature as trusted.
        m_nss = telvar::test::CreateNssDatabase(m_nssDir.filePath("nss"), m_arss->signerCaFile(), &error);
        QVERIFY2(!m_nss.isEmpty(), qPrintable(error));
    }

    void init()
    {
        m_state.emplace();
        m_prompts = ScriptedPrompts();
        SetPrompts(&m_prompts);
        // The server reset clears the armed failures and counters before each test; the stats
        // checks count from zero on that basis.
        QVERIFY(m_arss->reset());
        m_dir = std::make_unique<QTemporaryDir>();
        DeploymentSettings d = Deployment();
        d.arssProviderUrl = m_arss->providerUrl();
        d.arssRelayUrl = m_arss->relayBase(); // an address without the path gets the service path
        // The client must trust the test server's authority through this extra bundle; the HTTPS
        // checks in the activation rows depend on it.
        d.extraCaBundle = m_arss->caFile();
        SetDeployment(d);
        // Deliberately not the server's user. everyFormatSigns checks that this name is what the
        // credentials window shows, and remoteVerification checks that only a good verification
        // replaces it with the server's user.
        GV.FR_UserName = QStringLiteral("utente.configurato");
        GV.FR_Dominio = m_arss->remoteUser().domain;
        // Both get a domain suffix; the "user-without-at" row removes it from FA_User and then
        // expects kCredenziali after one certificate request.
        GV.FA_User = m_arss->automaticUser().user + "@dominio.it";
        GV.FA_Delegato = m_arss->automaticUser().delegate + "@dominio.it";
        // Fixed PAdES stamp settings, so every PAdES row lays out the same visible signature
        // whatever a previous test left in GV.
        GV.PadesVisibileSignature = 2;
        GV.PadesPagePos = -1;
        GV.PadesPositionX = -100;
        GV.PadesPositionY = 60;
        GV.PadesDimensionX = 200;
        GV.PadesDimensionY = 100;
        GV.PadesMultifirma = false;
        GV.PadesAllertMultifirma = false;
        // Signer data for the stamp come from the certificate, which everyFormatSigns checks
        // through FirmaCommonCode().DatiCert().Subject.
        GV.GetDataFromCert = true;
        GV.GetDataFromForm = false;
        GV.GetDataFromImmage = false;
        // Called both here and in cleanup, so state kept by the remote module, such as
        // DescrizioneVerifica, does not pass from one test to the next.
        FRARUBA::Reset();
    }

    void cleanup()
    {
        FRARUBA::Reset();
        // The folder goes before the state guard is dropped.
        m_dir.reset();
        m_state.reset();
    }

    void cleanupTestCase() { m_arss.reset(); }

    // Each of the five formats on both devices with two files, plus one single-file remote ASiC
    // row for the ASiC-S container.
    void everyFormatSigns_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("files");
        const QList<std::pair<const char*, int>> formats = {
            {"PAdES", PAdES}, {"CAdES", CAdES}, {"XAdES", XAdES}, {"JAdES", JAdES}, {"ASiC", ASiC}};
        for (const auto& [name, format] : formats) {
            QTest::addRow("%s remote", name) << format << int(TipoSSCDCode::FirmaRemota) << 2;
            QTest::addRow("%s automatic", name) << format << int(TipoSSCDCode::FirmaAutomatica) << 2;
        }
        QTest::newRow("ASiC-S remote") << int(ASiC) << int(TipoSSCDCode::FirmaRemota) << 1;
    }

    void everyFormatSigns()
    {
        QFETCH(int, format);
        QFETCH(int, device);
        QFETCH(int, files);
        const bool remote = device == TipoSSCDCode::FirmaRemota;
        answerGood(static_cast<quint8>(device));
        const QStringList inputs = makeFiles(format, files);
        QList<QByteArray> originals;
        for (const QString& input : inputs)
            originals << ReadAll(input);
        ListHost host(inputs);
        runBatch(format, static_cast<quint8>(device), host);

        // One 'S' mark per input file, for example "SS" for two.
        QCOMPARE(host.MarksText(), QString(files, QChar('S')));
        // ASiC puts every file into one container, so it makes one signature and one signhash
        // whatever the count. Two ASiC files give the "1 documento" message; two CAdES files give
        // "Sono stati firmati 2 documenti.".
        const int signatures = format == ASiC ? 1 : files;
        QCOMPARE(m_prompts.messages().last(),
                 signatures == 1
                     ? QStringLiteral("La firma dei documenti è terminata.\r\nE' stato firmato 1 documento.")
                     : QStringLiteral("La firma dei documenti è terminata.\r\nSono stati firmati %1 documenti.")
                           .arg(signatures));
        if (remote) {
            QCOMPARE(m_prompts.credentialModes, QStringList{"Firma"});
            QCOMPARE(m_prompts.credentialUsers, QStringList{"utente.configurato"});
        } else {
            QCOMPARE(m_prompts.passwordCaptions, QStringList{"Richiesta password Delegato"});
        }
        // Signing never rewrites an input file.
        for (int i = 0; i < files; ++i)
            QCOMPARE(ReadAll(inputs[i]), originals[i]);
        // The single ASiC container is named after the last input, as expectedOutput assumes.
        if (format == ASiC) {
            verifyOutput(format, inputs, expectedOutput(format, inputs.last(), files));
        } else {
            for (const QString& input : inputs)
                verifyOutput(format, {input}, expectedOutput(format, input, files));
        }
        // The signer data of the stamp and the description come from the service's certificate.
        QVERIFY(!FirmaCommonCode().DatiCert().Subject.isEmpty());
        // Neither password reaches the log.
        FlushLog();
        const QByteArray log = telvar::test::LogFileContent();
        // Proves the log holds this batch's exchange, so the absence checks below are not passing
        // on an empty log.
        QVERIFY(log.contains("GetUserCertificate2"));
        QVERIFY(!log.contains(m_arss->remoteUser().password.toUtf8()));
        QVERIFY(!log.contains(m_arss->automaticUser().delegatePassword.toUtf8()));

        const ArssStats stats = m_arss->stats();
        const QString flavour = remote ? "remote" : "automatic";
        QCOMPARE(stats.count("listCert", flavour), 1);
        // The automatic device signs without a session, so it neither opens nor closes one.
        QCOMPARE(stats.count("opensession"), remote ? 1 : 0);
        QCOMPARE(stats.count("signhash", flavour), signatures);
        QCOMPARE(stats.count("closesession"), remote ? 1 : 0);
        // Every session the batch opened has also been closed.
        QCOMPARE(stats.openSessions, QStringList());
        QCOMPARE(stats.handshakes, 1); // one client, one connection for the whole batch
        expectNoViolation();
    }

    // Activation failures: the message of the flow, the batch's own, no output, and nothing more
    // sent than the table says.
    void activationFailures_data()
    {
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message"); // empty: none but the batch's
        // Requests of each kind the batch is expected to send, counted against a snapshot taken
        // just before it runs.
        QTest::addColumn<int>("listCerts");
        QTest::addColumn<int>("openSessions");

        const int remote = TipoSSCDCode::FirmaRemota;
        const int automatic = TipoSSCDCode::FirmaAutomatica;
        QTest::newRow("credentials window cancelled") << remote << "cancel" << QString() << 0 << 0;
        QTest::newRow("delegate password window cancelled") << automatic << "cancel" << QString() << 0 << 0;
        QTest::newRow("wrong password") << remote << "wrong-password" << kCredenziali << 1 << 0;
        QTest::newRow("wrong delegate password") << automatic << "wrong-password" << kCredenziali << 1 << 0;
        // Only the owner lacks the domain; the delegate keeps its suffix from init.
        QTest::newRow("owner without at-sign sends an empty user")
            << automatic << "user-without-at" << kCredenziali << 1 << 0;
        QTest::newRow("provider refuses the certificate") << remote << "listCert:refuse" << kCredenziali << 1 << 0;
        // Only a refusal is put down to the credentials; every other failure says what failed.
        QTest::newRow("certificate request HTTP 500")
            << remote << "listCert:http500"
            << Communication(QStringLiteral("Il server ha risposto con l'errore HTTP 500.")) << 1 << 0;
        QTest::newRow("certificate answer garbage")
            << automatic << "listCert:garbage" << Communication(kUnrecognised) << 1 << 0;
        QTest::newRow("certificate answer huge")
            << remote << "listCert:huge"
            << Communication(QStringLiteral("La risposta del server supera la dimensione consentita.")) << 1 << 0;
        QTest::newRow("certificate request redirected to http")
            << remote << "listCert:redirect"
            << Communication(QStringLiteral("Il server ha rinviato la richiesta a un altro indirizzo: "
                                            "le credenziali non vi sono state inviate."))
            << 1 << 0;
        QTest::newRow("session refused") << remote << "opensession:refuse" << kOtp << 1 << 1;
        QTest::newRow("session answer without return")
            << remote << "opensession:no-return" << Communication(kUnrecognised) << 1 << 1;
        QTest::newRow("session request fails in transport")
            << remote << "opensession:http500"
            << Communication(QStringLiteral("Il server ha risposto con l'errore HTTP 500.")) << 1 << 1;
        // libcurl sends a request once more when a kept-alive connection closes without an answer.
        QTest::newRow("session connection dropped")
            << remote << "opensession:drop"
            << Communication(QStringLiteral("La connessione con il server non è riuscita.")) << 1 << 2;
        QTest::newRow("OTP already used") << remote << "used-otp" << kOtp << 1 << 1;
        // Nothing listens on the port, so no request reaches the server at all.
        QTest::newRow("service down") << remote << "down"
                                      << Communication(QStringLiteral("Il server non è raggiungibile.")) << 0 << 0;
        QTest::newRow("certificate for another host")
            << remote << "wrong-host"
            << Communication(QStringLiteral("Il certificato del server non è valido o non è attendibile: "
                                            "la connessione sicura non è stata stabilita."))
            << 0 << 0;
    }

    void activationFailures()
    {
        QFETCH(int, device);
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QFETCH(int, listCerts);
        QFETCH(int, openSessions);
        const bool remote = device == TipoSSCDCode::FirmaRemota;
        // A "cancel" row scripts no answer, and both cancel rows expect no message and no request.
        if (setup != QLatin1String("cancel"))
            answerGood(static_cast<quint8>(device));
        if (setup == QLatin1String("wrong-password")) {
            // The remote row spoils the scripted password; the automatic row replaces the delegate
            // password outright.
            if (remote)
                m_prompts.credentials.first()->password += "x";
            else
                m_prompts.passwords = {QStringLiteral("sbagliata")};
        } else if (setup == QLatin1String("user-without-at")) {
            GV.FA_User = m_arss->automaticUser().user;
        } else if (setup.contains(':')) {
            QJsonObject extra;
            if (setup.endsWith("huge"))
                extra["megabytes"] = 8;
            // "operation:mode" is split and passed mode first. For example, "listCert:huge"
            // becomes setFailure("huge", "listCert", 0, {"megabytes": 8}).
            QVERIFY(m_arss->setFailure(setup.section(':', 1), setup.section(':', 0, 0), 0, extra));
        } else if (setup == QLatin1String("used-otp")) {
            // The credentials are copied before the warm-up batch spends their OTP, so the real
            // batch below can offer the same, now used, OTP.
            const RemoteCredentials first = *m_prompts.credentials.first();
            ListHost warmUp(makeFiles(CAdES, 1));
            runBatch(CAdES, TipoSSCDCode::FirmaRemota, warmUp);
            QCOMPARE(warmUp.MarksText(), QStringLiteral("S"));
            // Removes the warm-up's input and output so that the file count below sees only this
            // test's two inputs.
            QVERIFY(QDir(m_dir->filePath("docs")).removeRecursively());
            m_prompts = ScriptedPrompts();
            m_prompts.credentials = {first};
        } else if (setup == QLatin1String("down") || setup == QLatin1String("wrong-host")) {
            DeploymentSettings d = Deployment();
            if (setup == QLatin1String("down")) {
                QTcpServer probe; // a port that was free a moment ago and is closed now
                QVERIFY(probe.listen(QHostAddress::LocalHost));
                // The port was just free and is closed again before the batch, so the connection
                // is refused.
                d.arssProviderUrl = QStringLiteral("https://localhost:%1").arg(probe.serverPort());
                probe.close();
            } else {
                d.arssProviderUrl = m_arss->wrongHostUrl();
            }
            SetDeployment(d);
        }

        // Taken after any warm-up, so the counts below are differences and exclude the used-otp
        // row's successful batch.
        const ArssStats before = m_arss->stats();
        const QStringList inputs = makeFiles(CAdES, 2);
        ListHost host(inputs);
        runBatch(CAdES, static_cast<quint8>(device), host);

        // Exactly the flow's message, if the row has one, followed by kNonAttivata, and nothing
        // else.
        QStringList expected;
        if (!message.isEmpty())
            expected << message;
        expected << kNonAttivata;
        QCOMPARE(m_prompts.messages(), expected);
        for (const QString& input : inputs)
            QVERIFY(!QFileInfo::exists(expectedOutput(CAdES, input, 2)));
        // Only the two inputs remain in the folder, so no partial or temporary output is left
        // behind.
        QCOMPARE(QDir(m_dir->filePath("docs")).entryList(QDir::Files).size(), inputs.size());
        const ArssStats stats = m_arss->stats();
        auto sent = [&](const char* operation) { return stats.count(operation) - before.count(operation); };
        QCOMPARE(sent("listCert"), listCerts);
        QCOMPARE(sent("opensession"), openSessions);
        QCOMPARE(sent("signhash"), 0);
        QCOMPARE(sent("closesession"), 0); // no session was opened
        QCOMPARE(stats.openSessions, QStringList());
        // A cancelled window sends nothing at all to the server.
        if (setup == QLatin1String("cancel"))
            QCOMPARE(stats.total(), 0);
        expectNoViolation();
    }

    // A signature request that fails leaves no output and the original untouched, and the batch
    // still closes its session, in every format; a signature that does not match the certificate is
    // caught before anything is written.
    void failedSignaturesCloseTheSession_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("mode");
        for (const auto& [name, format] : QList<std::pair<const char*, int>>{
                 {"PAdES", PAdES}, {"CAdES", CAdES}, {"XAdES", XAdES}, {"JAdES", JAdES}, {"ASiC", ASiC}}) {
            QTest::addRow("%s ko", name) << format << "ko";
            QTest::addRow("%s wrong signature", name) << format << "wrong-signature";
        }
        QTest::newRow("CAdES http500") << int(CAdES) << "http500";
        QTest::newRow("CAdES huge") << int(CAdES) << "huge";
        QTest::newRow("CAdES no return") << int(CAdES) << "no-return";
    }

    void failedSignaturesCloseTheSession()
    {
        QFETCH(int, format);
        QFETCH(QString, mode);
        answerGood(TipoSSCDCode::FirmaRemota);
        // Answers "no" whenever the batch asks whether to stop after a failed file, so both files
        // are attempted.
        m_prompts.answers = {mrNo, mrNo, mrNo}; // do not stop the batch when asked
        QJsonObject extra;
        if (mode == QLatin1String("huge"))
            extra["megabytes"] = 8;
        QVERIFY(m_arss->setFailure(mode, "signhash", 0, extra));
        const QStringList inputs = makeFiles(format, 2);
        QList<QByteArray> originals;
        for (const QString& input : inputs)
            originals << ReadAll(input);
        ListHost host(inputs);
        runBatch(format, TipoSSCDCode::FirmaRemota, host);

        // Both files are marked as not signed.
        QCOMPARE(host.MarksText(), QStringLiteral("NN"));
        for (int i = 0; i < inputs.size(); ++i) {
            QCOMPARE(ReadAll(inputs[i]), originals[i]);
            QVERIFY2(!QFileInfo::exists(expectedOutput(format, inputs[i], 2)),
                     qPrintable(expectedOutput(format, inputs[i], 2)));
        }
        QCOMPARE(QDir(m_dir->filePath("docs")).entryList(QDir::Files).size(), inputs.size());
        const ArssStats stats = m_arss->stats();
        // At least one signature request reached the server; the exact number is not checked.
        QVERIFY(stats.count("signhash") >= 1);
        // Exactly one close, even though every signature failed.
        QCOMPARE(stats.count("closesession"), 1);
        QCOMPARE(stats.sessionsClosed, 1);
        QCOMPARE(stats.openSessions, QStringList());
        expectNoViolation();
    }

    // One OTP serves a batch; the next batch needs a new one, and each batch closes its own session.
    void eachBatchClosesItsSession()
    {
        for (int round = 0; round < 2; ++round) {
            // Each round scripts new credentials with a fresh OTP, because an OTP serves only one
            // batch.
            answerGood(TipoSSCDCode::FirmaRemota);
            ListHost host(makeFiles(JAdES, 1));
            runBatch(round == 0 ? JAdES : PAdES, TipoSSCDCode::FirmaRemota, host);
        }
        const ArssStats stats = m_arss->stats();
        QCOMPARE(stats.count("opensession"), 2);
        QCOMPARE(stats.count("closesession"), 2);
        QCOMPARE(stats.sessionsClosed, 2);
        expectNoViolation();
    }

    // The stop button during the first file: the batch ends there and still closes its session.
    void stoppedBatchClosesTheSession()
    {
        answerGood(TipoSSCDCode::FirmaRemota);
        const QStringList inputs = makeFiles(PAdES, 3);
        ListHost host(inputs);
        // Raises the stop flag while the first file is being processed, so the batch stops early
        // and shows the user-stop message.
        host.onProcess = [] { SetStopFirma(true); };
        runBatch(PAdES, TipoSSCDCode::FirmaRemota, host);
        QVERIFY(m_prompts.messages().contains(QStringLiteral("La firma è stata interrotta su richiesta utente.")));
        QVERIFY(host.MarksText().count('S') < 3);
        const ArssStats stats = m_arss->stats();
        QCOMPARE(stats.count("opensession"), 1);
        QCOMPARE(stats.count("closesession"), 1);
        QCOMPARE(stats.openSessions, QStringList());
        expectNoViolation();
    }

    // The remote session ends with the signing session that holds it, on every path: a routine that
    // returns without closing it, a session dropped after opening, and an explicit close that the
    // end then does not repeat.
    void theSigningSessionClosesTheRemoteSession()
    {
        // One set of credentials for each of the three activations below: host.Run, the scoped
        // session and the last one.
        m_prompts.credentials = {goodCredentials(), goodCredentials(), goodCredentials()};
        ListHost host(makeFiles(CAdES, 1));
        QString sessionId;
        // A custom routine opens the session, records its identifier and returns. After Run,
        // closesession is 1, so the close came from the end of the signing session.
        host.Run(CAdES, TipoSSCDCode::FirmaRemota, [&](BatchRun& run) {
            if (!run.ApriSessione())
                return;
            auto* service = dynamic_cast<TSessioneArss*>(run.Sessione()->Servizio());
            QVERIFY(service);
            sessionId = service->SessioneCorrente();
            // Returns here: no close, no end-of-batch message.
        });
        QVERIFY(!sessionId.isEmpty());
        QCOMPARE(m_arss->stats().count("closesession"), 1);
        QCOMPARE(m_arss->stats().openSessions, QStringList());

        {
            // This session is dropped at the closing brace; the count of 2 after it shows that
            // destroying it sent the close.
            AperturaSessione opened = FRARUBA::AttivaFirmaRemotaARUBA(m_prompts, DeviceSettings::From(GV));
            QVERIFY(opened.sessione);
            QVERIFY(!opened.sessione->DatiFirmatario().isEmpty());
            QVERIFY(opened.sessione->Dispositivo());
        }
        QCOMPARE(m_arss->stats().count("closesession"), 2);

        AperturaSessione opened = FRARUBA::AttivaFirmaRemotaARUBA(m_prompts, DeviceSettings::From(GV));
        QVERIFY(opened.sessione);
        auto* service = dynamic_cast<TSessioneArss*>(opened.sessione->Servizio());
        QVERIFY(service);
        // A new activation gets a new remote session and does not reuse the first one.
        QVERIFY(service->SessioneCorrente() != sessionId);
        QVERIFY(service->ChiudiSessione());
        QVERIFY(service->ChiudiSessione()); // nothing left to close: nothing sent
        // Dropping the session after the explicit close sends nothing more, so three opens match
        // three closes.
        opened.sessione.reset();
        const ArssStats stats = m_arss->stats();
        QCOMPARE(stats.count("opensession"), 3);
        QCOMPARE(stats.count("closesession"), 3);
        QCOMPARE(stats.openSessions, QStringList());
        expectNoViolation();
    }

    void hexConversions()
    {
        // Input digits may be upper or lower case; output is upper case.
        QCOMPARE(HexToBytes("0aFF"), QByteArray("\x0a\xff", 2));
        QCOMPARE(HexToBytes("0aF"), QByteArray("\x0a", 1)); // a last odd digit is ignored
        QCOMPARE(HexToBytes(""), QByteArray());
        QCOMPARE(BytesToHex(QByteArray("\x0a\xff", 2)), QStringLiteral("0AFF"));
    }

    // A failed signature request empties what the caller passed in.
    void failedHandlerEmptiesSignedData()
    {
        // Activates with good credentials, then arms a KO answer for the next signature request.
        m_prompts.credentials = {goodCredentials()};
        AperturaSessione opened = FRARUBA::AttivaFirmaRemotaARUBA(m_prompts, DeviceSettings::From(GV));
        QVERIFY(opened.sessione);
        auto* service = dynamic_cast<TSessioneArss*>(opened.sessione->Servizio());
        QVERIFY(service);
        QVERIFY(m_arss->setFailure("ko", "signhash", 0, QJsonObject()));
        // Pre-filled, so an empty string afterwards shows the handler cleared the caller's value.
        QString signedData = QStringLiteral("ABCD");
        // 64 hex digits, that is 32 bytes, the size of a SHA-256 hash.
        service->EseguiFirmaRemota(QStringLiteral("00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"),
                                   signedData);
        QVERIFY(signedData.isEmpty());
        // A closed session has no client left: it answers with a failure, never a crash.
        service->ChiudiSessione();
        signedData = QStringLiteral("ABCD");
        service->EseguiFirmaAutomatica(QStringLiteral("0011"), signedData);
        QVERIFY(signedData.isEmpty());
    }

    void remoteVerification_data()
    {
        QTest::addColumn<QString>("answer"); // good, wrong, cancel
        QTest::newRow("good credentials") << "good";
        QTest::newRow("wrong password") << "wrong";
        QTest::newRow("window cancelled") << "cancel";
    }

    void remoteVerification()
    {
        QFETCH(QString, answer);
        if (answer != QLatin1String("cancel")) {
            RemoteCredentials credentials = goodCredentials();
            credentials.otp = QStringLiteral("00000000"); // the window's filler in "Verifica" mode
            if (answer == QLatin1String("wrong"))
                credentials.password += "x";
            m_prompts.credentials = {credentials};
        }
        // Asks for the certificate under the configured name. On success GV.FR_UserName becomes
        // the server's user, as checked below.
        const bool ok = FRARUBA::GetCertificateARUBA(QStringLiteral("utente.configurato"), GV.FR_Dominio);
        QCOMPARE(ok, answer == QLatin1String("good"));
        QCOMPARE(m_prompts.credentialModes, QStringList{"Verifica"});
        QCOMPARE(m_prompts.credentialUsers, QStringList{"utente.configurato"});
        QCOMPARE(GV.FR_UserName,
                 answer == QLatin1String("good") ? m_arss->remoteUser().user : QStringLiteral("utente.configurato"));
        QCOMPARE(m_prompts.messages(), answer == QLatin1String("wrong") ? QStringList{kVerifica} : QStringList());
        if (ok)
            QVERIFY(!FirmaCommonCode().DatiCert().Subject.isEmpty());
        const ArssStats stats = m_arss->stats();
        // Verification sends one certificate request unless the window was cancelled, and never
        // opens a session.
        QCOMPARE(stats.total(), answer == QLatin1String("cancel") ? 0 : 1);
        QCOMPARE(stats.count("opensession"), 0);
        expectNoViolation();
    }

    void automaticVerification_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ok");
        QTest::newRow("right delegate password") << QString() << true;
        QTest::newRow("wrong delegate password") << "sbagliata" << false;
    }

    void automaticVerification()
    {
        QFETCH(QString, password);
        QFETCH(bool, ok);
        // A copy of GV, so the password set here stays out of the global settings; an empty
        // password column means the right delegate password.
        TRec_GV conf = GV;
        conf.FA_Password = password.isEmpty() ? m_arss->automaticUser().delegatePassword : password;
        QCOMPARE(FRARUBA::GetCetificateAutomaticoARUBA(conf), ok);
        // The password arrives in conf, so no window is shown.
        QCOMPARE(m_prompts.passwordPrompts, 0); // the device window asked already
        QCOMPARE(m_prompts.messages(), ok ? QStringList() : QStringList{kVerifica});
        // A description exists only after a successful verification.
        QCOMPARE(FRARUBA::DescrizioneVerifica().isEmpty(), !ok);
        QCOMPARE(m_arss->stats().count("listCert", "automatic"), 1);
        expectNoViolation();
    }
};

// Unlike the client test, which uses the GUI-less main, this one builds the application object
// that the linked Qt modules allow.
QTEST_MAIN(TstRemoteSigning)
#include "tst_remote_signing.moc"
