// The hostile corpus of tests/hostile/make_hostile_corpus.py through the engine and through
// telvarsign-cli, with the same checks for every case: the expected outcome, no crash or hang, the
// input unchanged, nothing left beside it, and an output reported as signed accepted by its
// independent verifier (openssl cms, xmlsec1, the jose library, pdfsig with qpdf --check, unzip -t with
// a strict look at the ZIP headers) and no more readable than its input.

#include "HsmFixture.h"
#include "PdfTestSupport.h"
#include "TestTools.h"
#include "TokenDevice.h"
#include "signing/engine/cms/ASiCSigner.h"
#include "signing/engine/cms/CAdESSigner.h"
#include "signing/engine/cms/SignedDataBuilder.h"
#include "signing/engine/jose/JAdESSigner.h"
#include "signing/engine/pdf/PadesWriter.h"
#include "signing/engine/verify/FileVerifier.h"
#include "signing/engine/xml/XAdESSigner.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

using telvar::test::ReadAll;
using telvar::test::RunTool;
using telvar::test::ToolResult;

namespace {

namespace engine = telvar::engine;

struct Case {
    QString id;
    QString format;
    QStringList files; // relative to the corpus folder
    // Whether the engine is expected to produce a signature for this case; it comes from the
    // fourth column, where only the word "signed" counts as true.
    bool engineSigns = false;
    // The same expectation for the command-line run, read from the fifth column, since the two
    // paths may answer a hostile input differently.
    bool cliSigns = false;
    // Extra command-line arguments, passed to the CLI just before "--". The engine path reads only
    // the ones that start with "--stamp=".
    QStringList options;
};

// Undoes the generator's escapes (\\, \n, \t, \r, \xHH) in one field.
QString Unescape(const QString& field)
{
    QByteArray out;
    const QByteArray in = field.toLatin1();
    // Walks the Latin-1 bytes one at a time. A backslash that is the last byte has nothing to
    // escape, so it is copied as it is.
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '\\' || i + 1 >= in.size()) {
            out += in[i];
            continue;
        }
        // The index moves onto the escaped character here, so the loop's increment steps past it.
        const char next = in[++i];
        if (next == 'n')
            out += '\n';
        else if (next == 't')
            out += '\t';
        else if (next == 'r')
            out += '\r';
        else if (next == 'x' && i + 2 < in.size()) {
            // Two hex digits after "x" become one byte, so "\x41" gives 'A' and "\x0a" gives a
            // newline. An "x" without two following bytes falls through and is copied as a plain
            // 'x'.
            out += static_cast<char>(in.mid(i + 1, 2).toInt(nullptr, 16));
            i += 2;
        } else
            out += next;
    }
    // The rebuilt bytes are read back as UTF-8, so a name whose bytes were escaped one by one
    // becomes whole characters again.
    return QString::fromUtf8(out);
}

// A name of the CLI's output lines, back to the name (the CLI writes the same escapes).
QString UnescapeShown(const QString& shown)
{
    // The shown line is already decoded text. Turning it back into its UTF-8 bytes, then treating
    // each byte as a Latin-1 character, lets Unescape's toLatin1 recover exactly those bytes
    // before it decodes.
    return Unescape(QString::fromLatin1(shown.toUtf8()));
}

QList<Case> ReadCases(const QString& tsv)
{
    QList<Case> cases;
    // Each line of the table is one case with exactly six tab-separated columns. Blank lines and
    // any line with another column count are skipped silently.
    const QList<QByteArray> lines = ReadAll(tsv).split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 6)
            continue;
        Case c;
        c.id = QString::fromLatin1(fields[0]);
        c.format = QString::fromLatin1(fields[1]);
        // The third column holds one or more file names separated by ';', each escaped so that a
        // tab or newline in a name cannot break the table.
        for (const QByteArray& file : fields[2].split(';'))
            c.files << Unescape(QString::fromLatin1(file));
        c.engineSigns = fields[3] == "signed";
        c.cliSigns = fields[4] == "signed";
        // "-" in the last column means no options. Otherwise the options are split on ';' just as
        // the file names are.
        if (fields[5] != "-")
            c.options = QString::fromLatin1(fields[5]).split(';');
        cases << c;
    }
    return cases;
}

// What a run must leave untouched: each input's bytes and mode, and the listing of each folder.
struct Snapshot {
    QMap<QString, QByteArray> inputs;
    QMap<QString, QStringList> folders;
};

QByteArray FileState(const QString& path)
{
    struct stat st {};
    // lstat describes a symbolic link itself rather than its target, so replacing a link, or
    // changing where it points, shows up as a changed mode or state.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return "missing";
    // The state is the octal mode, plus the SHA-256 of the content for regular files only. A file
    // that disappears compares as "missing".
    QByteArray state = QByteArray::number(st.st_mode, 8);
    if (S_ISREG(st.st_mode))
        state += QCryptographicHash::hash(ReadAll(path), QCryptographicHash::Sha256).toHex();
    return state;
}

QStringList Listing(const QString& folder)
{
    // Hidden and system entries are included, so a dot-file or socket left next to an input still
    // counts as left behind. The list is sorted by name.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

Snapshot Take(const QStringList& inputs)
{
    Snapshot s;
    for (const QString& input : inputs) {
        // When several inputs share a folder, that folder's listing is simply taken again under
        // the same key.
        s.inputs[input] = FileState(input);
        const QString folder = QFileInfo(input).absolutePath();
        s.folders[folder] = Listing(folder);
    }
    return s;
}

// Inode, size, mode and change time: enough to see a large file touched without reading it.
QByteArray FileIdentity(const QString& path)
{
    struct stat st {};
    // Unlike FileState this follows links, and it never reads the content. A rewrite in place
    // still changes the modification or change time.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return "missing";
    return QByteArray::number(static_cast<qulonglong>(st.st_ino)) + ' ' + QByteArray::number(st.st_size) + ' ' +
           QByteArray::number(st.st_mode, 8) + ' ' + QByteArray::number(st.st_mtim.tv_sec) + '.' +
           QByteArray::number(st.st_mtim.tv_nsec) + ' ' + QByteArray::number(st.st_ctim.tv_sec) + '.' +
           QByteArray::number(st.st_ctim.tv_nsec);
}

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    // Only the permission and special bits are kept. A path that cannot be stat'ed gives 0.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// Runs each corpus case through three paths: the engine in-process, the file verifier, and the CLI
// as a child process. The cases share one corpus folder, one token device and one NSS database,
// all made once in initTestCase.
class TestHostileCorpus : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_corpus;
    // The generator script also checks ZIP headers and builds the large PDF, so its path is kept
    // for Verify and the interruption test.
    QString m_script = qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/hostile/make_hostile_corpus.py";
    QList<Case> m_cases;
    std::unique_ptr<telvar::test::TokenDevice> m_token;
    QString m_nss;

    QStringList Inputs(const Case& c) const
    {
        QStringList inputs;
        for (const QString& file : c.files)
            inputs << m_corpus + "/" + file;
        return inputs;
    }

    // Every verifier is given the token's CA file as its trust anchor.
    QString ca() const { return m_token->tokens.ca(); }

    // The independent verdict on an output; empty when it is accepted.
    QString Verify(const Case& c, const QStringList& inputs, const QString& output)
    {
        const QString work = m_dir.filePath("verify");
        // The work folder is emptied on every call, so content or archive members extracted for an
        // earlier case cannot satisfy the checks for this one.
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        ToolResult check;
        if (c.format == "cades") {
            // openssl writes the signed content to work/content. A verification that passes still
            // fails the case if that content is not byte-for-byte the first input.
            check = telvar::test::VerifyCms(output, ca(), {}, work + "/content");
            if (check.exitCode == 0 && ReadAll(work + "/content") != ReadAll(inputs.first()))
                return "the signed content differs from the input";
        } else if (c.format == "xades") {
            check = RunTool("xmlsec1", {"--verify", "--trusted-pem", ca(), output});
        } else if (c.format == "jades") {
            check = RunTool("node", {qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + "/tests/js/verify_jws.mjs",
                                     output, m_token->tokens.cert("firma_qes.pem")});
        } else if (c.format == "pades") {
            // No single tool result exists for PAdES, so the exit code is set by hand and the
            // checks below return their own verdicts.
            check.exitCode = 0;
            const auto report = telvar::test::RunPdfsig(m_nss, output);
            // Exactly one signature must be present, be valid and cover the whole document. An
            // output whose signature covers only part of the file is rejected.
            if (report.signatures != 1 || report.valid != 1 || report.totalDocument != 1)
                return "pdfsig: " + report.text;
            QString qpdf;
            if (!telvar::test::QpdfCheckClean(output, &qpdf))
                return "qpdf --check: " + qpdf;
            // An incremental update must keep the original bytes as a prefix, so any rewrite of
            // the input's bytes fails here.
            if (!ReadAll(output).startsWith(ReadAll(inputs.first())))
                return "the input is not the unchanged start of the output";
        } else if (c.format == "asic") {
            check = RunTool("unzip", {"-t", output});
            if (check.exitCode != 0)
                return "unzip -t: " + check.describe();
            check = RunTool("python3", {m_script, "check-zip", output});
            if (check.exitCode != 0)
                return "ZIP headers: " + check.describe();
            check = RunTool("unzip", {"-q", output, "-d", work});
            if (check.exitCode != 0)
                return "unzip: " + check.describe();
            // One input is expected in the simple layout, with signature.p7s over that file.
            // Several inputs are expected with signature001.p7s signed over ASiCManifest001.xml.
            const bool simple = inputs.size() == 1;
            for (const QString& input : inputs)
                if (ReadAll(work + "/" + QFileInfo(input).fileName()) != ReadAll(input))
                    return "the stored copy of " + input + " differs";
            check = simple ? telvar::test::VerifyCms(work + "/META-INF/signature.p7s", ca(), inputs.first())
                           : telvar::test::VerifyCms(work + "/META-INF/signature001.p7s", ca(),
                                                     work + "/META-INF/ASiCManifest001.xml");
        }
        if (check.exitCode != 0)
            return c.format + " verifier: " + check.describe();
        // Not more readable than the inputs.
        mode_t allowed = 0666;
        for (const QString& input : inputs)
            allowed &= ModeOf(input);
        if ((ModeOf(output) & ~allowed) != 0)
            return QString("output mode %1 is more open than the input's %2")
                .arg(ModeOf(output), 0, 8)
                .arg(allowed, 0, 8);
        return {};
    }

    // The checks every run gets. `output` empty: nothing was reported signed.
    void CheckRun(const Case& c, const Snapshot& before, bool expectSigned, bool reportedSigned, const QString& output,
                  const QString& log)
    {
        const QStringList inputs = Inputs(c);
        // The inputs are checked first, before the report is compared, so a run that damaged its
        // input fails even if its outcome was otherwise right.
        for (const QString& input : inputs)
            QVERIFY2(FileState(input) == before.inputs.value(input), qPrintable("input changed: " + input));
        QCOMPARE(reportedSigned, expectSigned);
        QString outputName;
        if (reportedSigned) {
            // A run reported as signed must name an existing regular file.
            QVERIFY2(!output.isEmpty() && QFileInfo(output).isFile(), qPrintable("no output file\n" + log));
            outputName = QFileInfo(output).fileName();
            const QString verdict = Verify(c, inputs, output);
            QVERIFY2(verdict.isEmpty(), qPrintable(verdict));
        }
        for (auto it = before.folders.begin(); it != before.folders.end(); ++it) {
            QStringList expected = it.value();
            // The output's name is expected only in the folder that holds the output. Every other
            // snapshotted folder must match its earlier listing exactly.
            if (!outputName.isEmpty() && it.key() == QFileInfo(output).absolutePath())
                expected << outputName;
            // Both lists are sorted so the appended output name does not depend on where it was
            // added.
            expected.sort();
            QStringList now = Listing(it.key());
            now.sort();
            QVERIFY2(now == expected, qPrintable("left behind in " + it.key() + ": " + now.join(" | ") + "\n" + log));
        }
        // Removing the output keeps the corpus folders as the generator made them for later rows
        // and the other test functions. A failed check above returns before this line, leaving the
        // output in place.
        if (!output.isEmpty())
            QFile::remove(output);
    }

    engine::Status SignWithEngine(const Case& c, const QStringList& inputs, const QString& output)
    {
        engine::SignatureDevice& device = *m_token->device;
        // Paths go through the file-name codec so that names with bytes that are not valid UTF-8
        // reach the engine unchanged.
        const std::string in = QFile::encodeName(inputs.first()).toStdString();
        const std::string out = QFile::encodeName(output).toStdString();
        if (c.format == "cades") {
            engine::CAdESSigner signer;
            signer.InputFile = in;
            signer.OutputFile = out;
            return signer.Sign(device);
        }
        if (c.format == "xades") {
            engine::XAdESSigner signer;
            signer.InputFile = in;
            signer.OutputFile = out;
            return signer.Sign(device);
        }
        if (c.format == "jades") {
            engine::JAdESSigner signer;
            signer.DataFile = in;
            signer.OutputFile = out;
            return signer.Sign(device);
        }
        if (c.format == "asic") {
            engine::ASiCSigner signer;
            for (const QString& input : inputs)
                signer.SourceFiles.push_back(QFile::encodeName(input).toStdString());
            signer.OutputFile = out;
            return signer.Sign(device);
        }
        // Any format not matched above is treated as PAdES.
        engine::pdf::PadesSignRequest request;
        request.inputPath = in;
        request.outputPath = out;
        for (const QString& option : c.options) {
            if (!option.startsWith("--stamp="))
                continue;
            // "--stamp=page:x:y:w:h" is split after its eight-character prefix. For
            // "--stamp=1:20:20:120:60" the page index becomes 0 and the box is 20, 20, 120, 60 in
            // displayed coordinates. If several stamp options are given, the last one wins.
            const QStringList v = option.mid(8).split(':');
            const QByteArray jpeg = telvar::test::TwoColourJpeg(240, 120, Qt::red, Qt::blue);
            request.pageIndex = v[0].toInt() - 1;
            request.stamp = engine::pdf::VisibleStamp{v[1].toDouble(),
                                                      v[2].toDouble(),
                                                      v[3].toDouble(),
                                                      v[4].toDouble(),
                                                      engine::pdf::PlacementSpace::Displayed,
                                                      {jpeg.begin(), jpeg.end()}};
        }
        engine::SignedDataOptions options;
        options.includeSigningTime = false;
        // SignPdf supplies the digest of the prepared document. The callback returns a detached
        // CMS over that digest, signed on the token device.
        auto result = engine::pdf::SignPdf(request, [&](std::span<const std::uint8_t> digest) {
            return engine::SignedDataBuilder::BuildDetached(digest, device, options);
        });
        if (!result)
            return result.error();
        return engine::Ok{};
    }

    QString EngineOutputName(const Case& c, const QStringList& inputs) const
    {
        // The output sits beside the last input with a suffix added. ASiC uses ".engine.asics" for
        // one input and ".engine.asice" for several.
        const QString first = inputs.last();
        if (c.format == "asic")
            return first + (inputs.size() == 1 ? ".engine.asics" : ".engine.asice");
        if (c.format == "cades")
            return first + ".engine.p7m";
        if (c.format == "pades")
            return first + ".engine.pdf";
        return first + ".engine";
    }

    void addRows()
    {
        // All three data functions share these rows: one per case, named by its id, carrying its
        // index into m_cases.
        QTest::addColumn<int>("index");
        for (qsizetype i = 0; i < m_cases.size(); ++i)
            QTest::newRow(qPrintable(m_cases[i].id)) << static_cast<int>(i);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_corpus = m_dir.filePath("corpus");
        // The generator writes the corpus files and cases.tsv into the corpus folder.
        const ToolResult made = RunTool("python3", {m_script, "make", m_corpus});
        QVERIFY2(made.exitCode == 0, qPrintable(made.describe()));
        m_cases = ReadCases(m_corpus + "/cases.tsv");
        // A table that parsed into only a few rows would hide most of the corpus, so too few cases
        // fails the whole test.
        QVERIFY(m_cases.size() > 20);
        m_token = telvar::test::OpenTokenDevice(m_dir.filePath("hsm"), "FIRMA");
        QVERIFY2(m_token->ok(), qPrintable(m_token->error));
        QString error;
        // pdfsig reads its trust from this NSS database, which is built to trust the same CA as
        // the other verifiers.
        m_nss = telvar::test::CreateNssDatabase(m_dir.filePath("nss"), ca(), &error);
        QVERIFY2(!m_nss.isEmpty(), qPrintable(error));
    }

    void throughTheEngine_data() { addRows(); }
    void throughTheEngine()
    {
        QFETCH(int, index);
        const Case& c = m_cases[index];
        const QStringList inputs = Inputs(c);
        // The snapshot is taken before the output name is chosen and before signing, so any file
        // the engine creates beside the inputs shows up as a difference.
        const Snapshot before = Take(inputs);
        const QString output = EngineOutputName(c, inputs);
        QElapsedTimer timer;
        timer.start();
        const engine::Status status = SignWithEngine(c, inputs, output);
        if (!status)
            qInfo("%s: %s", qPrintable(c.id), status.error().message.c_str());
        // Hostile input is answered quickly, not after minutes of work.
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString("took %1 ms").arg(timer.elapsed())));
        // A refusal must carry a non-empty message. Only a successful status passes an output path
        // on to CheckRun.
        const QString log = status ? QString("signed") : QString::fromStdString(status.error().message);
        if (!status)
            QVERIFY2(!log.isEmpty(), "a refusal without a reason");
        CheckRun(c, before, c.engineSigns, static_cast<bool>(status), status ? output : QString(), log);
    }

    // Verification reads the same hostile files: none of them passes for a valid signature, none
    // takes long, none brings the reader down.
    void throughTheVerifier_data() { addRows(); }
    void throughTheVerifier()
    {
        QFETCH(int, index);
        const Case& c = m_cases[index];
        engine::verify::TrustAnchors anchors;
        QVERIFY(anchors.AddFile(ca().toStdString()));
        for (const QString& input : Inputs(c)) {
            QElapsedTimer timer;
            timer.start();
            // Every corpus file is verified, even those the engine would sign, and none may be
            // reported valid overall or in any single signature.
            const engine::verify::FileReport report = engine::verify::VerifyFile(input.toStdString(), anchors);
            QVERIFY2(timer.elapsed() < 60000, qPrintable(QString("took %1 ms").arg(timer.elapsed())));
            // A report with no signatures must at least give a failure.
            QVERIFY2(report.failure || !report.signatures.empty(), "neither signatures nor a reason");
            QVERIFY(!report.AllValid());
            for (const auto& signature : report.signatures)
                QVERIFY(signature.verdict != engine::verify::Verdict::Valid);
        }
    }

    void throughTheCli_data() { addRows(); }
    void throughTheCli()
    {
        QFETCH(int, index);
        const Case& c = m_cases[index];
        const QStringList inputs = Inputs(c);
        const Snapshot before = Take(inputs);
        // The PIN is sent on standard input, so it never appears among the arguments.
        QStringList args{"sign", "--format", c.format, "--module", m_token->tokens.module, "--pin-stdin"};
        // The file names come after "--" and are given relative to the corpus folder, which is the
        // working directory, so a name starting with '-' is not read as an option.
        args << c.options << "--";
        for (const QString& file : c.files)
            args << file;
        const ToolResult run =
            RunTool(qEnvironmentVariable("TELVAR_CLI"), args,
                    {.input = m_token->tokens.pin.toUtf8() + "\n", .workDir = m_corpus, .timeoutMs = 120000});
        // -1: killed by a signal or timed out. Under the sanitizers a finding also ends in exit 1.
        QVERIFY2(run.exitCode == 0 || run.exitCode == 1, qPrintable(run.describe()));
        QVERIFY2(!run.err().contains("Sanitizer") && !run.err().contains("runtime error:"), qPrintable(run.describe()));
        // One line per input, each naming its input in full: no name can add or break a line.
        const QStringList lines = run.out().split('\n', Qt::SkipEmptyParts);
        // Empty lines are dropped before counting. A name containing a newline that was not
        // escaped would add a line and fail this count.
        QCOMPARE(lines.size(), c.files.size());
        QString output;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString& line = lines[i];
            if (run.exitCode == 0) {
                // "OK " is dropped and the rest is unescaped. It must start with the input's name
                // followed by " -> ", and what follows is the output path. When there are several
                // inputs, the last line's output is the one kept.
                const QString unescaped = UnescapeShown(line.mid(3));
                const QString prefix = c.files[i] + " -> ";
                QVERIFY2(line.startsWith("OK ") && unescaped.startsWith(prefix), qPrintable(run.describe()));
                output = unescaped.mid(prefix.size());
                if (QFileInfo(output).isRelative())
                    output = m_corpus + "/" + output;
            } else {
                // With exit code 1 every line must be a failure, and "FAIL " must be followed by
                // at least three more characters of reason.
                QVERIFY2(line.startsWith("FAIL ") && line.size() > 7, qPrintable(run.describe()));
            }
        }
        CheckRun(c, before, c.cliSigns, run.exitCode == 0, output, run.describe());
    }

    // A large visible PAdES run stopped while it writes its output, by a signal it can handle or by
    // SIGKILL: nothing is left beside the input, nor in the temporary folder.
    void interruptedRunLeavesNothing_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGKILL") << SIGKILL;
    }

    void interruptedRunLeavesNothing()
    {
        QFETCH(int, signal);
        QTemporaryDir work;
        const QString docs = work.filePath("docs");
        const QString tmp = work.filePath("tmp");
        QVERIFY(QDir().mkpath(docs) && QDir().mkpath(tmp));
        const QString input = docs + "/large.pdf";
        // The generator writes a large PDF at this path, so the run stays in its write phase long
        // enough to be caught there.
        const ToolResult made = RunTool("python3", {m_script, "large-pdf", input, "2048"});
        QVERIFY2(made.exitCode == 0, qPrintable(made.describe()));
        const QByteArray inputState = FileIdentity(input);

        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // TMPDIR points at a private empty folder, so any temporary file the CLI leaves there can
        // be detected.
        env.insert("TMPDIR", tmp);
        cli.setProcessEnvironment(env);
        cli.start(qEnvironmentVariable("TELVAR_CLI"), {"sign", "--format", "pades", "--module", m_token->tokens.module,
                                                       "--pin-stdin", "--stamp=1:20:20:120:60", "--", input});
        QVERIFY(cli.waitForStarted());
        cli.write(m_token->tokens.pin.toUtf8() + "\n");
        cli.closeWriteChannel();

        // Wait until the run is writing: its output is an open file in the documents folder that
        // has no name yet (or, on a file system without unnamed files, a hidden one).
        const QString fds = QString("/proc/%1/fd").arg(cli.processId());
        bool writing = false;
        QElapsedTimer timer;
        timer.start();
        // The run's open descriptors are polled every 5 ms until one is seen. The loop gives up
        // after two minutes or when the process exits.
        while (!writing && timer.elapsed() < 120000 && cli.state() == QProcess::Running) {
            for (const QString& fd : QDir(fds).entryList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
                const QFileInfo link(fds + "/" + fd);
                // A descriptor counts as the output once its target is in the documents folder, is
                // not the input, and the file behind it has grown beyond 32 MiB.
                if (link.symLinkTarget().startsWith(docs + "/") && !link.symLinkTarget().endsWith("/large.pdf") &&
                    link.size() > 32 * 1024 * 1024)
                    writing = true;
            }
            if (!writing)
                QTest::qWait(5);
        }
        QVERIFY2(writing, qPrintable("the run was not seen writing\n" + cli.readAllStandardError()));
        QVERIFY(::kill(static_cast<pid_t>(cli.processId()), signal) == 0);
        QVERIFY(cli.waitForFinished(60000));
        // For all three signals a crash exit is required. A handled SIGTERM or SIGINT must still
        // end the process by the signal rather than with a normal exit code.
        QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
        // Only the input may remain in the documents folder.
        QCOMPARE(Listing(docs), QStringList{"large.pdf"});
        // The input is compared by inode, size, mode and times, so it is checked without reading
        // the whole large file.
        QCOMPARE(FileIdentity(input), inputState);
        QVERIFY2(Listing(tmp).isEmpty(), qPrintable("left in TMPDIR: " + Listing(tmp).join(" | ")));
    }
};

QTEST_GUILESS_MAIN(TestHostileCorpus)
#include "tst_hostile_corpus.moc"
