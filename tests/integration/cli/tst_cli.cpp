// telvarsign-cli end to end on copies of the SoftHSM test tokens. Outputs are checked with openssl
// (CAdES, ASiC), xmlsec1 (XAdES) and the jose library (JAdES), and a tampered copy must fail.

#include "HsmFixture.h"
#include "TestTools.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using telvar::test::ReadAll;
using telvar::test::RunTool;
using telvar::test::ToolResult;
using telvar::test::VerifyCms;
using telvar::test::WriteAll;

namespace {

// A one-page PDF with an exact cross-reference table.
QByteArray MinimalPdf()
{
    // The three objects are written in this order as objects 1, 2 and 3, so "2 0 R" and "3 0 R"
    // point at the Pages node and the Page, and the trailer's "/Root 1 0 R" points at the Catalog.
    const QList<QByteArray> objects = {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                       "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]>>"};
    QByteArray pdf = "%PDF-1.4\n";
    // Each object's byte offset is recorded before the object is appended, so it is the offset of
    // its "N 0 obj" line, which is what a cross-reference entry must hold.
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        // Object numbers start at 1 because entry 0 of the cross-reference table is the free-list
        // head.
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // startxref must give the byte offset of the "xref" keyword, which is the length of everything
    // written so far.
    const qsizetype xref = pdf.size();
    // One subsection starting at object 0 with objects.size() + 1 = 4 entries. Entry 0 is the free
    // head with generation 65535, and its line is 20 bytes long like every other entry.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Each in-use entry is a 10-digit zero-padded offset, a 5-digit generation and "n". The header
    // "%PDF-1.4\n" is 9 bytes, so the first entry reads "0000000009 00000 n".
    for (qsizetype offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // /Size equals the entry count of the table (4 here). A reader that trusts this table finds
    // each object without reconstruction.
    pdf += "trailer\n<</Size " + QByteArray::number(objects.size() + 1) + "/Root 1 0 R>>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private:
    // Read once when the test object is built; initTestCase stops the whole run if it does not
    // name an executable.
    QString m_cli = qEnvironmentVariable("TELVAR_CLI");

    // Feeds the PIN as a single line on stdin, matching --pin-stdin. Relative file names in args
    // resolve against workDir when one is given.
    ToolResult cli(const QStringList& args, const QByteArray& pin = "12345678\n", const QString& workDir = {})
    {
        return RunTool(m_cli, args, {.input = pin, .workDir = workDir});
    }

    // The list is returned by value, so callers append extra options and file names with << on the
    // temporary. The options always include --pin-stdin, so cli() must supply a PIN line.
    QStringList signArgs(const telvar::test::HsmTokens& hsm, const QString& format)
    {
        return {"sign", "--format", format, "--module", hsm.module, "--pin-stdin"};
    }

    // Runs the node helper on the JWS file and a PEM certificate. An exit code of 0 is taken as a
    // successful verification against that certificate.
    ToolResult joseVerify(const QString& jws, const QString& certPem)
    {
        return RunTool("node",
                       {qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/js/verify_jws.mjs", jws, certPem});
    }

private slots:
    // Runs once before all test functions, so a wrong TELVAR_CLI fails with one clear message
    // instead of in every test.
    void initTestCase()
    {
        QVERIFY2(QFileInfo(m_cli).isExecutable(), "TELVAR_CLI does not name the built telvarsign-cli");
    }

    // The token formats, invisible PAdES included, run on Qt Core, the engine and the PDF library:
    // the libraries of the stamp (Qt Gui, ZXing) and of the remote devices (Qt Network, libcurl)
    // are not even loaded. The full program beside it holds them for the runs it is handed.
    void leanProgramLoadsNoImageOrNetworkLibrary()
    {
        // ldd lists every shared library the dynamic loader would map, transitive ones included,
        // so a heavy library pulled in indirectly would also show.
        const ToolResult libraries = RunTool("ldd", {m_cli});
        QCOMPARE(libraries.exitCode, 0);
        QVERIFY(libraries.text().contains("libQt6Core"));
        QVERIFY(libraries.text().contains("libqpdf"));
        // The library name doubles as the failure message, naming which one was found.
        for (const char* heavy : {"libQt6Gui", "libZXing", "libQt6Network", "libcurl", "libX11"})
            QVERIFY2(!libraries.text().contains(heavy), heavy);
        // The full program is expected in the same folder as the lean one; the lean program looks
        // for it there when it hands a run over.
        const QString full = QFileInfo(m_cli).dir().filePath("telvarsign-cli-full");
        const ToolResult fullLibraries = RunTool("ldd", {full});
        QCOMPARE(fullLibraries.exitCode, 0);
        // The full program must link the image library, or the handover target would not be the
        // heavy build.
        QVERIFY(fullLibraries.text().contains("libQt6Gui"));
    }

    // A copy of the lean program without the full one beside it: an invisible PDF signature is its
    // own work and verifies; a visible one is handed over, and here there is nothing to hand it to.
    void leanProgramSignsInvisiblePdfsAlone()
    {
        // Everything below, token copies and outputs, lives in this folder and is removed when dir
        // goes out of scope.
        QTemporaryDir dir;
        // Works on copies so PIN tries and new objects never change the shared test tokens.
        const auto hsm = telvar::test::CopyHsmTokens(dir.path(), "FIRMA");
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        // A subfolder of its own, so no telvarsign-cli-full sits beside the copied program.
        const QString lone = dir.filePath("alone/telvarsign-cli");
        QVERIFY(QDir().mkpath(dir.filePath("alone")));
        QVERIFY(QFile::copy(m_cli, lone));
        QVERIFY(WriteAll(dir.filePath("Modulo.pdf"), MinimalPdf()));

        // A relative input with the work directory set makes the reported output
        // "./Modulo_Signed.pdf".
        ToolResult run =
            RunTool(lone, signArgs(hsm, "pades") << "Modulo.pdf", {.input = "12345678\n", .workDir = dir.path()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QCOMPARE(run.out(), QString("OK Modulo.pdf -> ./Modulo_Signed.pdf\n"));
        // -nocert skips certificate validation: no NSS database here trusts the test CA, so only
        // the signature's integrity is checked.
        const ToolResult check = RunTool("pdfsig", {"-nocert", dir.filePath("Modulo_Signed.pdf")});
        QVERIFY2(check.out().contains("Signature is Valid."), qPrintable(check.describe()));

        // The stamp is PAGE:X:Y:W:H, here page 1 at 10,10 with size 100x40, which only the full
        // program can draw.
        run = RunTool(lone,
                      signArgs(hsm, "pades") << "--stamp"
                                             << "1:10:10:100:40"
                                             << "Modulo.pdf",
                      {.input = "12345678\n", .workDir = dir.path()});
        // Exit code 1, not the usage code 2: the arguments are valid, and the failure comes when
        // the handover is tried.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err().contains("cannot start") && run.err().contains("telvarsign-cli-full"),
                 qPrintable(run.describe()));
        // Modulo_Signed.pdf already exists, so a second output would be numbered
        // Modulo_Signed1.pdf. Its absence shows the failed run wrote nothing.
        QVERIFY(!QFileInfo::exists(dir.filePath("Modulo_Signed1.pdf")));
    }

    // Each row gives the arguments, the expected exit code and a text that must appear in the
    // output. Every usage error exits 2 before the module "m.so" is ever loaded.
    void helpAndUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("expected"); // in stdout for 0, in stderr otherwise
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--pin-stdin";
        QTest::newRow("no command") << QStringList{} << 2 << "no command";
        // A PIN given on the command line is refused, and the message points to standard input.
        QTest::newRow("pin as argument") << QStringList{"sign", "--format", "cades", "--module",
                                                        "m.so", "--pin",    "1234",  "f"}
                                         << 2 << "standard input";
        QTest::newRow("no pin-stdin") << QStringList{"sign", "--format", "cades", "--module", "m.so", "f"} << 2
                                      << "--pin-stdin";
        // "pdf" is not a format name; PDF signing is "pades".
        QTest::newRow("unknown format") << QStringList{"sign", "--format",    "pdf", "--module",
                                                       "m.so", "--pin-stdin", "f"}
                                        << 2 << "unknown format";
        QTest::newRow("no files") << QStringList{"sign", "--format", "xades", "--module", "m.so", "--pin-stdin"} << 2
                                  << "no file";
        QTest::newRow("bad slot") << QStringList{"sign",   "--format", "xades",       "--module", "m.so",
                                                 "--slot", "x",        "--pin-stdin", "f"}
                                  << 2 << "--slot";
        // --visible is a PAdES option, so it is refused with cades.
        QTest::newRow("stamp without pades")
            << QStringList{"sign", "--format", "cades", "--module", "m.so", "--visible", "--pin-stdin", "f"} << 2
            << "pades only";
        // --visible and --stamp together are refused even though each alone is valid for pades.
        QTest::newRow("visible and stamp") << QStringList{"sign",      "--format", "pades",       "--module",    "m.so",
                                                          "--visible", "--stamp",  "1:0:0:10:10", "--pin-stdin", "f"}
                                           << 2 << "exclude each other";
        // Four fields instead of five are refused with the expected pattern in the message.
        QTest::newRow("bad stamp") << QStringList{"sign",    "--format", "pades",       "--module", "m.so",
                                                  "--stamp", "1:0:0:10", "--pin-stdin", "f"}
                                   << 2 << "PAGE:X:Y:W:H";
        // Pages are numbered from 1, so page 0 is refused with the same message as a malformed
        // stamp.
        QTest::newRow("stamp page 0") << QStringList{"sign",    "--format",    "pades",       "--module", "m.so",
                                                     "--stamp", "0:0:0:10:10", "--pin-stdin", "f"}
                                      << 2 << "PAGE:X:Y:W:H";
        QTest::newRow("help names telvar") << QStringList{"--help"} << 0 << "--archive-user";
        // This row also omits --pin-stdin; the message expected is the one about the missing
        // archive options.
        QTest::newRow("telvar without archive")
            << QStringList{"sign", "--format", "telvar", "--module", "m.so", "f.pdf"} << 2
            << "needs --archive and --archive-user";
        QTest::newRow("archive with pades") << QStringList{"sign",        "--format",  "pades",     "--module", "m.so",
                                                           "--pin-stdin", "--archive", "https://a", "f.pdf"}
                                            << 2 << "apply to --format telvar only";
        // The archive address must be https.
        QTest::newRow("plain http archive")
            << QStringList{"sign",           "--format", "telvar",   "--archive", "http://a",
                           "--archive-user", "u",        "--module", "m.so",      "f.pdf"}
            << 2 << "https address";
        // The telvar format picks its own slot, so --slot is refused with it.
        QTest::newRow("slot with telvar")
            << QStringList{"sign", "--format", "telvar", "--archive", "https://a", "--archive-user",
                           "u",    "--module", "m.so",   "--slot",    "1",         "f.pdf"}
            << 2 << "do not apply to --format telvar";
        // The telvar format refuses the remote device: it signs with a token only.
        QTest::newRow("telvar with the remote device")
            << QStringList{"sign", "--format", "telvar", "--archive", "https://a",   "--archive-user",
                           "u",    "--device", "remote", "--service", "https://s/p", "--user",
                           "u",    "--domain", "d",      "f.pdf"}
            << 2 << "signs with a token";
    }

    // Runs once per row of helpAndUsage_data, always with the default PIN on stdin.
    void helpAndUsage()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, expected);
        const ToolResult run = cli(args);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        // Success is checked on stdout and every usage error on stderr, as the data column's
        // comment states.
        QVERIFY2((exitCode == 0 ? run.out() : run.err()).contains(expected), qPrintable(run.describe()));
    }

    // A PIN the token cannot take is refused before the token is asked, so it costs no try: a line far
    // too long for any PIN, and one longer than the token's own maximum. The right PIN still works.
    void pinCheckedBeforeTheToken()
    {
        QTemporaryDir dir;
        const auto hsm = telvar::test::CopyHsmTokens(dir.path(), "FIRMA");
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        QVERIFY(WriteAll(dir.filePath("nota.txt"), "nota\n"));
        // The file name is relative, so every call below passes the work directory.
        const QStringList args = signArgs(hsm, "cades") << "nota.txt";

        // A 1 MiB line is refused while reading stdin: exit 2 and an empty stdout show that no
        // file was even tried.
        ToolResult run = cli(args, QByteArray(1024 * 1024, '1') + "\n", dir.path());
        QVERIFY2(run.exitCode == 2 && run.err().contains("too long for a PIN"), qPrintable(run.describe()));
        QVERIFY(run.out().isEmpty());

        // 256 digits pass the line check but exceed the token's maximum PIN length. The refusal is
        // reported per file on stdout with exit 1, and it states that the PIN was not sent.
        run = cli(args, QByteArray(256, '1') + "\n", dir.path());
        QVERIFY2(run.exitCode == 1 && run.out().contains("longer than the token accepts") &&
                     run.out().contains("not sent"),
                 qPrintable(run.describe()));
        // Only the original matches "nota", so no signed output was left behind by the refused
        // run.
        QCOMPARE(telvar::test::FolderEntries(dir.path()).filter("nota"), QStringList{"nota.txt"});

        // The right PIN now succeeds, which shows the refused attempts did not use up the token's
        // tries.
        run = cli(args, hsm.pin.toUtf8() + "\n", dir.path());
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    }

    // Bytes that are not text in the locale's encoding would name another file once decoded.
    void undecodableNameIsRefused()
    {
        // sh places the argument after the script into $0, so "$0" is the program under test. The
        // octal escape \351 writes the single byte 0xE9; "--" keeps the name from being read as an
        // option.
        const ToolResult run =
            RunTool("sh", {"-c",
                           "printf '12345678\\n' | \"$0\" sign --format cades --module m.so --pin-stdin -- "
                           "\"$(printf 'caf\\351.txt')\"",
                           m_cli});
        // The error echoes the bad byte as an escape rather than raw.
        QVERIFY2(run.exitCode == 2 && run.err().contains("caf\\xe9.txt") && run.err().contains("not valid text"),
                 qPrintable(run.describe()));
    }

    // Each format on the RSA token, whose first certificate is an authentication one: the default
    // choice must be the qualified certificate.
    void signsEachFormat_data()
    {
        // Each row is a token label and the file name of that token's qualified certificate, used
        // to check which certificate signed.
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("certPem");
        QTest::newRow("rsa token") << "FIRMA"
                                   << "firma_qes.pem";
        QTest::newRow("ec token") << "FIRMAEC"
                                  << "firmaec_qes.pem";
        QTest::newRow("pin per signature") << "FIRMAPPS"
                                           << "firmapps_qes.pem";
    }

    // All formats run in sequence on one token copy and one docs folder. The order matters:
    // outputs from earlier formats decide the names the later ones get.
    void signsEachFormat()
    {
        QFETCH(QString, token);
        QFETCH(QString, certPem);
        QTemporaryDir dir;
        const auto hsm = telvar::test::CopyHsmTokens(dir.path(), token);
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        const QString cert = hsm.cert(certPem);
        const QString docs = dir.filePath("docs");
        QVERIFY(QDir().mkpath(docs));
        QVERIFY(WriteAll(docs + "/Fattura.xml", "<Fattura xmlns=\"urn:f\"><Importo>100.00</Importo></Fattura>"));
        QVERIFY(WriteAll(docs + "/Contratto.pdf", "%PDF-1.4\nnot really a PDF, only bytes to sign\n"));

        // CAdES, two files in one run.
        ToolResult run = cli(signArgs(hsm, "cades") << docs + "/Fattura.xml" << docs + "/Contratto.pdf");
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QString p7m = docs + "/Contratto_Signed.pdf.p7m";
        QVERIFY2(run.out().contains("OK " + docs + "/Fattura.xml -> " + docs + "/Fattura_Signed.xml.p7m\n"),
                 qPrintable(run.out()));
        QVERIFY2(run.out().contains("OK " + docs + "/Contratto.pdf -> " + p7m + "\n"), qPrintable(run.out()));
        ToolResult check = VerifyCms(p7m, hsm.ca());
        QVERIFY2(check.exitCode == 0, qPrintable(check.describe()));
        // The signed content is carried inside the .p7m, so replacing text in it alters the signed
        // bytes and verification must fail.
        QByteArray tampered = ReadAll(p7m);
        tampered.replace("only bytes", "ONLY BYTES");
        QVERIFY(WriteAll(dir.filePath("t.p7m"), tampered));
        QVERIFY(VerifyCms(dir.filePath("t.p7m"), hsm.ca()).exitCode != 0);

        // XAdES.
        run = cli(signArgs(hsm, "xades") << docs + "/Fattura.xml");
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QString xml = docs + "/Fattura_Signed.xml";
        QCOMPARE(run.out(), "OK " + docs + "/Fattura.xml -> " + xml + "\n");
        // xmlsec1 checks the XML signature and the chain against the test CA.
        check = RunTool("xmlsec1", {"--verify", "--trusted-pem", hsm.ca(), xml});
        QVERIFY2(check.exitCode == 0, qPrintable(check.describe()));
        // A second, independent check pins the signer to the qualified certificate.
        check =
            RunTool("node", {qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/js/verify_xades.mjs", xml, cert});
        QVERIFY2(check.exitCode == 0, qPrintable(check.describe()));
        // Changing the amount inside the signed element must break the signature.
        QVERIFY(WriteAll(dir.filePath("t.xml"), ReadAll(xml).replace("100.00", "900.00")));
        QVERIFY(RunTool("xmlsec1", {"--verify", "--trusted-pem", hsm.ca(), dir.filePath("t.xml")}).exitCode != 0);

        // JAdES: the same naming sequence as XAdES, so the second output gets a number.
        run = cli(signArgs(hsm, "jades") << docs + "/Fattura.xml");
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        // XAdES already wrote Fattura_Signed.xml, so this output takes the suffix 1.
        const QString jws = docs + "/Fattura_Signed1.xml";
        QCOMPARE(run.out(), "OK " + docs + "/Fattura.xml -> " + jws + "\n");
        check = joseVerify(jws, cert);
        QVERIFY2(check.exitCode == 0, qPrintable(check.describe()));
        // Verifying with the authentication certificate must fail, proving the default choice was
        // the qualified one.
        QVERIFY(joseVerify(jws, hsm.cert("firma_aut.pem")).exitCode != 0);

        // ASiC-E: one container for all files, named after the last one.
        run = cli(signArgs(hsm, "asic") << docs + "/Fattura.xml" << docs + "/Contratto.pdf");
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QString asice = docs + "/Contratto_Signed.asice";
        QCOMPARE(run.out(),
                 "OK " + docs + "/Fattura.xml -> " + asice + "\nOK " + docs + "/Contratto.pdf -> " + asice + "\n");
        const QString unpacked = dir.filePath("unpacked");
        check = RunTool("unzip", {"-q", asice, "-d", unpacked});
        QVERIFY2(check.exitCode == 0, qPrintable(check.describe()));
        // The mimetype entry must hold exactly the ASiC-E media type, with no trailing newline.
        QCOMPARE(ReadAll(unpacked + "/mimetype"), QByteArray("application/vnd.etsi.asic-e+zip"));
        // The signature is detached: the signed content is the manifest, which lists the payload
        // files.
        check =
            VerifyCms(unpacked + "/META-INF/signature001.p7s", hsm.ca(), unpacked + "/META-INF/ASiCManifest001.xml");
        QVERIFY2(check.exitCode == 0, qPrintable(check.describe()));
        // Payload files are stored in the container byte for byte.
        QCOMPARE(ReadAll(unpacked + "/Contratto.pdf"), ReadAll(docs + "/Contratto.pdf"));

        // PAdES (invisible), checked by poppler against an NSS database that trusts the test CA.
        QVERIFY(WriteAll(docs + "/Modulo.pdf", MinimalPdf()));
        run = cli(signArgs(hsm, "pades") << docs + "/Modulo.pdf");
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QString signedPdf = docs + "/Modulo_Signed.pdf";
        QCOMPARE(run.out(), "OK " + docs + "/Modulo.pdf -> " + signedPdf + "\n");
        // The "sql:" prefix selects the NSS SQLite database format.
        const QString nss = "sql:" + dir.filePath("nss");
        QVERIFY(QDir().mkpath(dir.filePath("nss")));
        // -N creates the database; --empty-password avoids any prompt.
        QCOMPARE(RunTool("certutil", {"-N", "-d", nss, "--empty-password"}).exitCode, 0);
        // Marks the test CA trusted, so pdfsig can report the signer's certificate as trusted.
        QCOMPARE(RunTool("certutil", {"-A", "-d", nss, "-n", "testca", "-t", "CT,C,C", "-i", hsm.ca()}).exitCode, 0);
        check = RunTool("pdfsig", {"-nssdir", nss, signedPdf});
        // "Total document signed" means the signed byte range covers the whole file, with nothing
        // appended after the signature.
        QVERIFY2(check.out().contains("Signature is Valid.") && check.out().contains("Certificate is Trusted.") &&
                     check.out().contains("Total document signed"),
                 qPrintable(check.describe()));
        // Changing the MediaBox height keeps the file the same length, so the byte ranges still
        // line up and only the hash check can fail.
        QVERIFY(WriteAll(dir.filePath("t.pdf"), ReadAll(signedPdf).replace("595 842", "595 843")));
        check = RunTool("pdfsig", {"-nssdir", nss, dir.filePath("t.pdf")});
        QVERIFY2(!check.out().contains("Signature is Valid."), qPrintable(check.describe()));

        // The originals are untouched.
        QCOMPARE(ReadAll(docs + "/Contratto.pdf"), QByteArray("%PDF-1.4\nnot really a PDF, only bytes to sign\n"));
    }

    // A single file with asic gives a simple container with the .asics extension instead of
    // .asice.
    void asicWithOneFileIsSimple()
    {
        QTemporaryDir dir;
        const auto hsm = telvar::test::CopyHsmTokens(dir.path(), "FIRMA");
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        QVERIFY(WriteAll(dir.filePath("nota.txt"), "nota"));
        const ToolResult run = cli(signArgs(hsm, "asic") << "nota.txt", "12345678\n", dir.path());
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        QVERIFY2(run.out().startsWith("OK nota.txt -> ") && run.out().trimmed().endsWith("nota.asics"),
                 qPrintable(run.out()));
        QVERIFY(QFileInfo::exists(dir.filePath("nota.asics")));
    }

    // A batch goes on past a failing file; the run then exits 1.
    void failingFilesAreReported()
    {
        QTemporaryDir dir;
        const auto hsm = telvar::test::CopyHsmTokens(dir.path(), "FIRMA");
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        QVERIFY(WriteAll(dir.filePath("good.xml"), "<a/>"));
        QVERIFY(WriteAll(dir.filePath("bad.xml"), "<a>"));
        QVERIFY(WriteAll(dir.filePath("empty.xml"), ""));
        // Order matters: one output line per input, in argument order, and the good file comes
        // last to show the batch went on past the failures.
        const ToolResult run = cli(signArgs(hsm, "xades") << dir.filePath("bad.xml") << dir.filePath("missing.xml")
                                                          << dir.filePath("empty.xml") << dir.filePath("good.xml"));
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        const QStringList lines = run.out().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        // "<a>" has no closing tag, so XML parsing fails.
        QVERIFY2(lines[0].startsWith("FAIL " + dir.filePath("bad.xml") + ": malformed XML"), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith("FAIL " + dir.filePath("missing.xml") + ": "), qPrintable(lines[1]));
        // The empty file fails; only the FAIL prefix is pinned, not the reason.
        QVERIFY2(lines[2].startsWith("FAIL " + dir.filePath("empty.xml") + ": "), qPrintable(lines[2]));
        QCOMPARE(lines[3], "OK " + dir.filePath("good.xml") + " -> " + dir.filePath("good_Signed.xml"));
        // Failed inputs leave no partial output behind.
        QVERIFY(!QFileInfo::exists(dir.filePath("bad_Signed.xml")));
        QVERIFY(!QFileInfo::exists(dir.filePath("empty_Signed.xml")));
    }

    // Problems of the token or the session: every file fails, nothing is written.
    void sessionFailures_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QByteArray>("pin");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("reason");
        // "0000" is not the token's PIN, so the login fails.
        QTest::newRow("wrong pin") << QStringList{} << QByteArray("0000\n") << "cades"
                                   << "wrong PIN";
        QTest::newRow("no such slot") << QStringList{"--slot", "7"} << QByteArray("12345678\n") << "cades"
                                      << "no slot 7";
        // The certificate index is out of range on this token.
        QTest::newRow("no such certificate") << QStringList{"--cert", "9"} << QByteArray("12345678\n") << "jades"
                                             << "no certificate 9";
    }

    void sessionFailures()
    {
        QFETCH(QStringList, extra);
        QFETCH(QByteArray, pin);
        QFETCH(QString, format);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const auto hsm = telvar::test::CopyHsmTokens(dir.path(), "FIRMA");
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        const QString docs = dir.filePath("docs");
        QVERIFY(QDir().mkpath(docs));
        QVERIFY(WriteAll(docs + "/a.txt", "a"));
        QVERIFY(WriteAll(docs + "/b.txt", "b"));
        // The row's extra options go between the base arguments and the files.
        const ToolResult run = cli(signArgs(hsm, format) << extra << docs + "/a.txt" << docs + "/b.txt", pin);
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        const QStringList lines = run.out().split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith("FAIL " + docs + "/a.txt: ") && lines[0].contains(reason), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith("FAIL " + docs + "/b.txt: ") && lines[1].contains(reason), qPrintable(lines[1]));
        // QDir::Hidden is included so that temporary or partial files are also caught; only the
        // two inputs may remain.
        QCOMPARE(QDir(docs).entryList(QDir::Files | QDir::Hidden), QStringList({"a.txt", "b.txt"}));
        // Neither the right nor the wrong PIN may be echoed in the output.
        QVERIFY(!run.out().contains("12345678") && !run.err().contains("12345678") && !run.out().contains("0000"));
    }

    // --cert picks a certificate by index: 0 on this token is the authentication certificate.
    void certificateChosenByIndex()
    {
        QTemporaryDir dir;
        const auto hsm = telvar::test::CopyHsmTokens(dir.path(), "FIRMA");
        QVERIFY2(hsm.ok(), qPrintable(hsm.error));
        QVERIFY(WriteAll(dir.filePath("a.txt"), "a"));
        // Slot 0 with certificate index 0 selects the authentication certificate, overriding the
        // default qualified choice.
        const ToolResult run = cli(signArgs(hsm, "jades") << "--slot"
                                                          << "0"
                                                          << "--cert"
                                                          << "0" << dir.filePath("a.txt"));
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QString jws = dir.filePath("a_Signed.txt");
        ToolResult check = joseVerify(jws, hsm.cert("firma_aut.pem"));
        QVERIFY2(check.exitCode == 0, qPrintable(check.describe()));
        // The qualified certificate must not verify this output, so the index really chose the
        // certificate.
        QVERIFY(joseVerify(jws, hsm.cert("firma_qes.pem")).exitCode != 0);
    }
};

// The tests run with a QCoreApplication; no GUI is created.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
