// telvarsign-cli with the remote and the automatic device against the local ARSS test server: the
// whole call is one batch (one listCert, one opensession, a signhash per signature, one
// closesession), the outputs verify, the options of another device are refused, and a failure
// leaves no output behind.

#include "ArssTestServer.h"
#include "TestTools.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using namespace telvar::test;

class TstCliRemote : public QObject {
    Q_OBJECT

    QString m_cli = qEnvironmentVariable("TELVAR_CLI");
    // Started in initTestCase and destroyed in cleanupTestCase; init resets its counters and
    // failures before each test.
    std::optional<ArssTestServer> m_arss;
    // A fresh folder per test, made in init and passed to RunCli, so relative file names in the
    // arguments and the _Signed outputs resolve there.
    std::unique_ptr<QTemporaryDir> m_dir;

    ToolResult run(const QStringList& arguments, const QByteArray& input)
    {
        return RunCli(arguments, input, m_dir->path());
    }

    // Remote-device arguments trusting the test server's CA file; a non-empty service replaces the
    // provider URL, which failures uses for the wrong-host row. Callers append the files.
    QStringList remoteArgs(const QString& format, const QString& service = {})
    {
        return {"sign",
                "--format",
                format,
                "--device",
                "remote",
                "--service",
                service.isEmpty() ? m_arss->providerUrl() : service,
                "--user",
                m_arss->remoteUser().user,
                "--domain",
                m_arss->remoteUser().domain,
                "--ca-file",
                m_arss->caFile()};
    }

    // Two lines on standard input: the user's password, then a fresh OTP taken from the server for
    // this call.
    QByteArray remoteInput() { return (m_arss->remoteUser().password + "\n" + m_arss->nextOtp() + "\n").toUtf8(); }

    // Fails the test when the server recorded any protocol violation, listing them one per line.
    void expectNoViolation()
    {
        const ArssStats stats = m_arss->stats();
        QVERIFY2(stats.violations.isEmpty(), qPrintable(stats.violations.join('\n')));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(m_cli).isExecutable(), "TELVAR_CLI does not name the built telvarsign-cli");
        m_arss.emplace();
        QVERIFY2(m_arss->ok(), qPrintable(m_arss->error()));
    }

    // Each text file holds its own name after "documento ", so the three contents differ.
    void init()
    {
        QVERIFY(m_arss->reset());
        m_dir = std::make_unique<QTemporaryDir>();
        for (const char* name : {"uno.txt", "due.txt", "tre.txt"})
            QVERIFY(WriteAll(m_dir->filePath(name), QByteArray("documento ") + name));
    }

    void cleanupTestCase() { m_arss.reset(); }

    void usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("complaint");
        // Each row pairs an argument mix with the text stderr must contain; most combine an option
        // with a device it does not belong to.
        QTest::newRow("unknown device") << QStringList{"sign", "--format", "cades", "--device", "cloud", "f"}
                                        << "unknown device";
        QTest::newRow("remote without domain")
            << QStringList{"sign",      "--format",    "cades",  "--device", "remote",
                           "--service", "https://h/p", "--user", "u",        "f"}
            << "--device remote needs";
        QTest::newRow("automatic without delegate")
            << QStringList{"sign",    "--format",    "cades",  "--device", "automatic",
                           "--relay", "https://h/p", "--user", "u",        "f"}
            << "--device automatic needs";
        QTest::newRow("module with remote")
            << QStringList{"sign",   "--format", "cades",    "--device", "remote",   "--service", "https://h/p",
                           "--user", "u",        "--domain", "d",        "--module", "m.so",      "f"}
            << "--device token only";
        QTest::newRow("relay with remote")
            << QStringList{"sign",   "--format", "cades",    "--device", "remote",  "--service",   "https://h/p",
                           "--user", "u",        "--domain", "d",        "--relay", "https://r/p", "f"}
            << "--device automatic only";
        QTest::newRow("ca-file with token")
            << QStringList{"sign", "--format", "cades", "--module", "m.so", "--pin-stdin", "--ca-file", "ca.pem", "f"}
            << "--ca-file applies";
    }

    void usage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, complaint);
        // The two standard-input lines are never needed: exit 2, the complaint on stderr, and no
        // request of any kind reaching the server.
        const ToolResult result = run(arguments, "x\ny\n");
        QCOMPARE(result.exitCode, 2);
        QVERIFY2(result.err().contains(complaint), qPrintable(result.describe()));
        QCOMPARE(m_arss->stats().total(), 0);
    }

    // One call, one batch: three files on one session and one connection.
    void remoteBatch()
    {
        QStringList arguments = remoteArgs("cades");
        // Relative names resolved in m_dir; each output inserts _Signed before the extension and
        // adds .p7m, so uno.txt becomes uno_Signed.txt.p7m.
        arguments << "uno.txt"
                  << "due.txt"
                  << "tre.txt";
        const ToolResult result = run(arguments, remoteInput());
        QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
        for (const char* name : {"uno", "due", "tre"}) {
            QVERIFY2(result.out().contains(QStringLiteral("OK %1.txt -> ").arg(name)), qPrintable(result.describe()));
            const QString output = m_dir->filePath(QStringLiteral("%1_Signed.txt.p7m").arg(name));
            // Each CAdES output must verify against the test server's signer CA.
            const ToolResult verified = VerifyCms(output, m_arss->signerCaFile());
            QVERIFY2(verified.exitCode == 0, qPrintable(verified.describe()));
        }
        const ArssStats stats = m_arss->stats();
        // One listCert and one session for the whole call, one signhash per file, and a single TLS
        // handshake for all requests.
        QCOMPARE(stats.count("listCert", "remote"), 1);
        QCOMPARE(stats.count("opensession"), 1);
        QCOMPARE(stats.count("signhash", "remote"), 3);
        QCOMPARE(stats.count("closesession"), 1);
        QCOMPARE(stats.handshakes, 1);
        expectNoViolation();
        // The password read from standard input must appear neither on stdout nor on stderr.
        QVERIFY(!result.text().contains(m_arss->remoteUser().password));
    }

    // The owner and the delegate given with a domain are cut before the at-sign; PAdES signs too.
    void automaticBatch_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("delegate");
        QTest::newRow("plain names") << m_arss->automaticUser().user << m_arss->automaticUser().delegate;
        QTest::newRow("names with a domain")
            << m_arss->automaticUser().user + "@dominio.it" << m_arss->automaticUser().delegate + "@dominio.it";
    }

    void automaticBatch()
    {
        QFETCH(QString, user);
        QFETCH(QString, delegate);
        const QString pdf = m_dir->filePath("Contratto.pdf");
        QVERIFY(QFile::copy(qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/fixtures/pdf/classic.pdf", pdf));
        // Only one line, the delegate's password, goes on standard input.
        const ToolResult result =
            run({"sign", "--format", "pades", "--device", "automatic", "--relay", m_arss->relayUrl(), "--user", user,
                 "--delegate", delegate, "--ca-file", m_arss->caFile(), "Contratto.pdf"},
                (m_arss->automaticUser().delegatePassword + "\n").toUtf8());
        QVERIFY2(result.exitCode == 0, qPrintable(result.describe()));
        QVERIFY(QFileInfo::exists(m_dir->filePath("Contratto_Signed.pdf")));
        // qpdf --check must accept the structure of the signed PDF.
        const ToolResult checked = RunTool("qpdf", {"--check", m_dir->filePath("Contratto_Signed.pdf")});
        QVERIFY2(checked.exitCode == 0, qPrintable(checked.describe()));
        const ArssStats stats = m_arss->stats();
        QCOMPARE(stats.count("listCert", "automatic"), 1);
        QCOMPARE(stats.count("signhash", "automatic"), 1);
        // The automatic flow here ends with no closesession request.
        QCOMPARE(stats.count("closesession"), 0);
        expectNoViolation();
    }

    // Failures end in FAIL lines with the flow's reason, no output, and a session closed when one was
    // opened.
    void failures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("closes");
        // setup selects how the call fails, reason is text the output must contain, closes is the
        // expected closesession count.
        QTest::newRow("wrong OTP") << "otp"
                                   << "OTP errata o scaduta" << 0;
        // Not the credentials' fault: the words say what failed.
        QTest::newRow("wrong host certificate") << "wrong-host"
                                                << "Il certificato del server non è valido" << 0;
        QTest::newRow("signature refused") << "signhash:ko"
                                           << "no signature" << 1;
        // An empty reason matches any output, so this row checks only the FAIL prefix, the missing
        // output and the counts.
        QTest::newRow("wrong signature") << "signhash:wrong-signature"
                                         << "" << 1;
    }

    void failures()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        QFETCH(int, closes);
        QByteArray input = remoteInput();
        QString service;
        // "otp" sends a wrong OTP and "wrong-host" points the service at a host with the wrong
        // certificate; any other setup is operation:kind, so "signhash:ko" calls setFailure("ko",
        // "signhash").
        if (setup == QLatin1String("otp"))
            input = (m_arss->remoteUser().password + "\n999999\n").toUtf8();
        else if (setup == QLatin1String("wrong-host"))
            service = m_arss->wrongHostUrl();
        else
            QVERIFY(m_arss->setFailure(setup.section(':', 1), setup.section(':', 0, 0)));
        // XAdES this time; doc.xml would be signed into doc_Signed.xml, which must not exist
        // afterwards.
        QStringList arguments = remoteArgs("xades", service);
        QVERIFY(WriteAll(m_dir->filePath("doc.xml"), "<doc>1</doc>"));
        arguments << "doc.xml";
        const ToolResult result = run(arguments, input);
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.out().startsWith("FAIL doc.xml: "), qPrintable(result.describe()));
        QVERIFY2(result.out().contains(reason), qPrintable(result.describe()));
        QVERIFY(!QFileInfo::exists(m_dir->filePath("doc_Signed.xml")));
        // 1 for the signhash rows, where the session was already open, 0 for the OTP and
        // certificate rows.
        QCOMPARE(m_arss->stats().count("closesession"), closes);
        expectNoViolation();
    }
};

QTEST_GUILESS_MAIN(TstCliRemote)
#include "tst_cli_remote.moc"
