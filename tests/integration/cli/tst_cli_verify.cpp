// telvarsign-cli verify end to end: files signed by telvarsign-cli sign on a copy of the SoftHSM test
// token, checked against the test CA, with tampered copies, an unknown authority and --extract.

#include "CountersignatureTestSupport.h"
#include "HsmFixture.h"
#include "PdfTestSupport.h"
#include "TestTools.h"
#include "VerifyTestPki.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace telvar::test;

class TestCliVerify : public QObject {
    Q_OBJECT

private:
    QString m_cli = qEnvironmentVariable("TELVAR_CLI");
    // Holds the copied token; m_dir holds every file signed in initTestCase and is shared by all
    // tests.
    QTemporaryDir m_tokens;
    QTemporaryDir m_dir;
    HsmTokens m_hsm;
    // The bytes signed into Contratto_Signed.pdf.p7m, compared with what --extract writes back.
    QByteArray m_content;
    // Empty until SignedContainer has made the container once.
    QString m_container; // SignedContainer()

    QString Path(const QString& name) const { return m_dir.filePath(name); }
    // No standard input here: verify reads no PIN.
    ToolResult Cli(const QStringList& args) { return RunTool(m_cli, args); }

    // An ASiC-E of Contratto.pdf and Allegato.txt signed by telvarsign-cli, made once.
    QString SignedContainer()
    {
        if (!m_container.isEmpty())
            return m_container;
        // Any failure below returns an empty string, which each caller checks before use.
        QDir().mkpath(Path("asic"));
        const QString attachment = Path("asic/Allegato.txt");
        if (!WriteAll(attachment, "Allegato al contratto\n") ||
            !QFile::copy(Path("Contratto.pdf"), Path("asic/Contratto.pdf")))
            return {};
        const ToolResult sign = RunTool(m_cli,
                                        {"sign", "--format", "asic", "--module", m_hsm.module, "--pin-stdin",
                                         Path("asic/Contratto.pdf"), attachment},
                                        {.input = "12345678\n"});
        // The container's name is chosen by the program, so it is found by listing; exactly one
        // .asice must be there.
        const QStringList made = QDir(Path("asic")).entryList({"*.asice"}, QDir::Files);
        if (sign.exitCode != 0 || made.size() != 1) {
            qWarning("%s", qPrintable(sign.describe()));
            return {};
        }
        m_container = Path("asic/" + made.front());
        return m_container;
    }

    // Adds an entry to a ZIP with Python's zipfile, which takes any name as it is.
    static bool AddZipEntry(const QString& zip, const QString& name, const QByteArray& content)
    {
        // Mode 'a' appends to the existing archive; name and content travel as command-line
        // arguments, so the content must be text.
        const ToolResult r = RunTool("python3", {"-c",
                                                 "import sys, zipfile\n"
                                                 "with zipfile.ZipFile(sys.argv[1], 'a') as z:\n"
                                                 "    z.writestr(sys.argv[2], sys.argv[3])\n",
                                                 zip, name, QString::fromUtf8(content)});
        if (r.exitCode != 0)
            qWarning("%s", qPrintable(r.describe()));
        return r.exitCode == 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(m_cli).isExecutable(), "TELVAR_CLI does not name the built telvarsign-cli");
        m_hsm = CopyHsmTokens(m_tokens.path(), "FIRMA");
        QVERIFY2(m_hsm.ok(), qPrintable(m_hsm.error));
        // 5000 copies of a 23-byte line, 115000 bytes, stored as Contratto.pdf although it is
        // plain text; CAdES signs it as any bytes.
        m_content = QByteArray("Contratto di locazione\n").repeated(5000);
        QVERIFY(WriteAll(Path("Contratto.pdf"), m_content));
        const ToolResult sign = RunTool(
            m_cli, {"sign", "--format", "cades", "--module", m_hsm.module, "--pin-stdin", Path("Contratto.pdf")},
            {.input = "12345678\n"});
        QVERIFY2(sign.exitCode == 0, qPrintable(sign.describe()));
        QVERIFY(QFile::exists(Path("Contratto_Signed.pdf.p7m")));

        QVERIFY(QFile::copy(FixturePdf("classic.pdf"), Path("Modulo.pdf")));
        const ToolResult pades =
            RunTool(m_cli, {"sign", "--format", "pades", "--module", m_hsm.module, "--pin-stdin", Path("Modulo.pdf")},
                    {.input = "12345678\n"});
        QVERIFY2(pades.exitCode == 0, qPrintable(pades.describe()));

        // Changes the first 'l' of the first "locazione" found in the envelope to 'L', so the
        // embedded content no longer matches its signature.
        QByteArray tampered = ReadAll(Path("Contratto_Signed.pdf.p7m"));
        const qsizetype at = tampered.indexOf("locazione");
        QVERIFY(at > 0);
        tampered[at] = 'L';
        QVERIFY(WriteAll(Path("Manomesso.pdf.p7m"), tampered));
        // Only the first 300 bytes of the envelope, expected to be reported INVALID with some
        // reason.
        QVERIFY(WriteAll(Path("Troncato.pdf.p7m"), ReadAll(Path("Contratto_Signed.pdf.p7m")).left(300)));

        // Countersigned by a signer of the test CA, and by one of an authority nobody trusts.
        const QString dir = m_dir.path();
        // Each helper returns an empty string on success. verdi is issued by the token's CA with
        // its key; bianchi by a fresh root, ignota, that no --ca-file here names.
        QCOMPARE(IssueCertificate(dir, "verdi", "/C=IT/CN=VERDI ANNA", m_hsm.ca(), m_hsm.dir + "/ca.key", "leaf"),
                 QString());
        QCOMPARE(MakeRootCa(dir, "ignota", "/C=IT/CN=Autorita ignota"), QString());
        QCOMPARE(
            IssueCertificate(dir, "bianchi", "/C=IT/CN=BIANCHI LUCA", Path("ignota.pem"), Path("ignota.key"), "leaf"),
            QString());
        // Both countersign the same signed file into separate outputs: Controfirmato.pdf.p7m by
        // verdi, ControfirmaIgnota.pdf.p7m by bianchi.
        for (const auto& [name, who] :
             {std::pair{"Controfirmato.pdf.p7m", "verdi"}, {"ControfirmaIgnota.pdf.p7m", "bianchi"}}) {
            CountersignatureLevel level;
            level.certificate = Path(QString(who) + ".pem");
            level.key = Path(QString(who) + ".key");
            QCOMPARE(AddCountersignatures(Path("Contratto_Signed.pdf.p7m"), Path(name), {level}), QString());
        }
    }

    void linesAndExitStatus_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("trustTestCa");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lines"); // %1 stands for the folder of the files
        // Expected lines are prefixes checked with startsWith after %1 is filled in, so "INVALID
        // %1/Troncato.pdf.p7m: " accepts any reason.
        QTest::newRow("valid") << QStringList{"Contratto_Signed.pdf.p7m"} << true << 0
                               << QStringList{"VALID %1/Contratto_Signed.pdf.p7m #1 ROSSI MARIO"};
        QTest::newRow("PDF") << QStringList{"Modulo_Signed.pdf"} << true << 0
                             << QStringList{"VALID %1/Modulo_Signed.pdf #1 ROSSI MARIO"};
        QTest::newRow("tampered content")
            << QStringList{"Manomesso.pdf.p7m"} << true << 1
            << QStringList{"INVALID %1/Manomesso.pdf.p7m #1: Il documento è stato modificato dopo la firma"};
        // The same valid file without --ca-file: nothing is trusted, so the result is
        // INDETERMINATE and the exit status 1.
        QTest::newRow("unknown CA: nothing trusted")
            << QStringList{"Contratto_Signed.pdf.p7m"} << false << 1
            << QStringList{"INDETERMINATE %1/Contratto_Signed.pdf.p7m #1: Il certificato del firmatario non risale a "
                           "un'autorità di certificazione attendibile"};
        QTest::newRow("countersigned")
            << QStringList{"Controfirmato.pdf.p7m"} << true << 0
            << QStringList{"VALID %1/Controfirmato.pdf.p7m #1 ROSSI MARIO",
                           "VALID %1/Controfirmato.pdf.p7m #2 VERDI ANNA (Controfirma della firma #1)"};
        QTest::newRow("countersigned under an unknown CA")
            << QStringList{"ControfirmaIgnota.pdf.p7m"} << true << 1
            << QStringList{"VALID %1/ControfirmaIgnota.pdf.p7m #1 ROSSI MARIO",
                           "INDETERMINATE %1/ControfirmaIgnota.pdf.p7m #2: Il certificato del firmatario non risale a "
                           "un'autorità di certificazione attendibile (Controfirma della firma #1)"};
        // Exit 1 once any file is not VALID; lines follow the argument order, and the missing
        // Assente.p7m still gets its own INVALID line.
        QTest::newRow("one valid, one damaged, one missing")
            << QStringList{"Contratto_Signed.pdf.p7m", "Troncato.pdf.p7m", "Assente.p7m"} << true << 1
            << QStringList{"VALID %1/Contratto_Signed.pdf.p7m #1 ROSSI MARIO",
                           "INVALID %1/Troncato.pdf.p7m: ", "INVALID %1/Assente.p7m: "};
    }
    void linesAndExitStatus()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, trustTestCa);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);
        QStringList args{"verify"};
        if (trustTestCa)
            args << "--ca-file" << m_hsm.ca();
        for (const QString& file : files)
            args << Path(file);
        const ToolResult run = Cli(args);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        // Empty pieces are dropped, so the trailing newline adds no line.
        const QStringList output = run.out().split('\n', Qt::SkipEmptyParts);
        QVERIFY2(output.size() == lines.size(), qPrintable(run.describe()));
        for (qsizetype i = 0; i < lines.size(); ++i)
            QVERIFY2(output[i].startsWith(lines[i].arg(m_dir.path())), qPrintable(run.describe()));
        // Without any authority the run says so, so that INDETERMINATE is not a mystery.
        QCOMPARE(run.err().isEmpty(), trustTestCa);
    }

    void extractNeverReplaces()
    {
        QTemporaryDir out;
        const QStringList args{"verify",    "--ca-file", m_hsm.ca(),
                               "--extract", out.path(),  Path("Contratto_Signed.pdf.p7m")};
        ToolResult run = Cli(args);
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // The extracted file drops the .p7m suffix and lands in the --extract folder.
        const QString extracted = QDir(out.path()).filePath("Contratto_Signed.pdf");
        QVERIFY2(run.out().contains("EXTRACTED " + Path("Contratto_Signed.pdf.p7m") + " -> " + extracted + "\n"),
                 qPrintable(run.describe()));
        // The extracted bytes equal exactly what was signed.
        QCOMPARE(ReadAll(extracted), m_content);

        // Again: the file is there, it stays as it is, and the run fails although the signature holds.
        QVERIFY(WriteAll(extracted, "nota mia"));
        run = Cli(args);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out().startsWith("VALID "));
        // VALID still printed, but no EXTRACTED line, stderr says not extracted, the edited file
        // keeps its text and the folder gains nothing.
        QVERIFY(!run.out().contains("EXTRACTED"));
        QVERIFY2(run.err().contains("not extracted"), qPrintable(run.describe()));
        QCOMPARE(ReadAll(extracted), QByteArray("nota mia"));
        QCOMPARE(FolderEntries(out.path()), QStringList{"Contratto_Signed.pdf"});
    }

    // An ASiC-E made by telvarsign-cli sign, then entries that no signature covers added to copies:
    // one UNCOVERED line for each, after the signature's, and exit status 1 although it is VALID.
    void uncoveredContainerEntries_data()
    {
        QTest::addColumn<QStringList>("added"); // entry names, each holding a line of text
        QTest::addColumn<QStringList>("extraLines");
        QTest::newRow("as signed") << QStringList{} << QStringList{};
        QTest::newRow("a file beside the signed ones")
            << QStringList{"aggiunto.txt"} << QStringList{"UNCOVERED %1: aggiunto.txt"};
        // contratto.pdf differs from the signed Contratto.pdf only in case, copia/Contratto.pdf
        // only in its folder; these and the META-INF entry must each be UNCOVERED.
        QTest::newRow("a folder, a look-alike and a file in META-INF")
            << QStringList{"copia/Contratto.pdf", "contratto.pdf", "META-INF/nota.txt"}
            << QStringList{"UNCOVERED %1: copia/Contratto.pdf", "UNCOVERED %1: contratto.pdf",
                           "UNCOVERED %1: META-INF/nota.txt"};
    }
    void uncoveredContainerEntries()
    {
        QFETCH(QStringList, added);
        QFETCH(QStringList, extraLines);
        // Built once and shared with extractLeavesUncoveredEntriesUnlessAsked.
        const QString container = SignedContainer();
        QVERIFY(!container.isEmpty());
        const QString copy = Path("Aggiunte.asice");
        // QFile::copy does not overwrite an existing file, so an earlier row's copy is removed
        // first.
        QFile::remove(copy);
        QVERIFY(QFile::copy(container, copy));
        for (const QString& name : added)
            QVERIFY(AddZipEntry(copy, name, "non firmato\n"));

        const ToolResult run = Cli({"verify", "--ca-file", m_hsm.ca(), copy});
        // Exit 1 as soon as any uncovered entry is present, although the signature line is VALID.
        QVERIFY2(run.exitCode == (added.isEmpty() ? 0 : 1), qPrintable(run.describe()));
        QStringList expected{"VALID " + copy + " #1 ROSSI MARIO"};
        for (const QString& line : extraLines)
            expected << line.arg(copy);
        // Comparing whole lists also fixes the order: the VALID line first, then one UNCOVERED
        // line per added entry in the order added.
        QCOMPARE(run.out().split('\n', Qt::SkipEmptyParts), expected);
    }

    // --extract writes only what a signature covers; --extract-all adds the rest.
    void extractLeavesUncoveredEntriesUnlessAsked()
    {
        const QString container = SignedContainer();
        QVERIFY(!container.isEmpty());
        const QString copy = Path("Estrai.asice");
        QFile::remove(copy);
        QVERIFY(QFile::copy(container, copy));
        QVERIFY(AddZipEntry(copy, "aggiunto.txt", "non firmato\n"));

        QTemporaryDir out;
        ToolResult run = Cli({"verify", "--ca-file", m_hsm.ca(), "--extract", out.path(), copy});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out().contains("UNCOVERED " + copy + ": aggiunto.txt\n"), qPrintable(run.describe()));
        // The uncovered entry is neither written nor named as extracted; only the two signed
        // entries reach the folder.
        QVERIFY2(!run.out().contains(QDir(out.path()).filePath("aggiunto.txt")), qPrintable(run.describe()));
        QStringList written = FolderEntries(out.path());
        written.sort();
        QCOMPARE(written, (QStringList{"Allegato.txt", "Contratto.pdf"}));

        QTemporaryDir all;
        // With --extract-all the uncovered entry is written too, with its own EXTRACTED line, and
        // the exit status stays 1.
        run = Cli({"verify", "--ca-file", m_hsm.ca(), "--extract", all.path(), "--extract-all", copy});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out().contains("EXTRACTED " + copy + " -> " + QDir(all.path()).filePath("aggiunto.txt") + "\n"),
                 qPrintable(run.describe()));
        written = FolderEntries(all.path());
        written.sort();
        QCOMPARE(written, (QStringList{"Allegato.txt", "Contratto.pdf", "aggiunto.txt"}));
        QCOMPARE(ReadAll(QDir(all.path()).filePath("aggiunto.txt")), QByteArray("non firmato\n"));
    }

    void wrongUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        // None of the named files exists; each row must fail on its arguments alone.
        QTest::newRow("no file") << QStringList{"verify"};
        QTest::newRow("unknown option") << QStringList{"verify", "--fast", "a.p7m"};
        QTest::newRow("--ca-file without a value") << QStringList{"verify", "a.p7m", "--ca-file"};
        QTest::newRow("--extract-all without --extract") << QStringList{"verify", "--extract-all", "a.asice"};
        QTest::newRow("extract folder missing") << QStringList{"verify", "--extract", "/nonexistent/folder", "a.p7m"};
    }
    void wrongUsage()
    {
        QFETCH(QStringList, args);
        const ToolResult run = Cli(args);
        // Exit 2 and nothing on standard output.
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.out().isEmpty());
    }

    void unreadableTrustBundleStopsTheRun()
    {
        // A --ca-file holding no certificate: exit 1, and stderr must name the file.
        QVERIFY(WriteAll(Path("vuoto.pem"), "nessun certificato"));
        const ToolResult run = Cli({"verify", "--ca-file", Path("vuoto.pem"), Path("Contratto_Signed.pdf.p7m")});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out().isEmpty()); // nothing verified against a wrong setup
        QVERIFY(run.err().contains("vuoto.pem"));
    }
};

QTEST_GUILESS_MAIN(TestCliVerify)
#include "tst_cli_verify.moc"
