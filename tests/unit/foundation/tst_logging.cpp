/*
 * Tests the process-wide log (WriteLogLine, LogScope, WriteExceptionLine, secret masking) and the
 * LogWriter class underneath it. initTestCase points XDG_DATA_HOME at one temporary home, and
 * every slot then shares that log file. Each slot reads through newLines, whose byte offset m_mark
 * hands it only what its own calls added. Slot order matters, because lineLayoutByteForByte
 * expects the data folder not to exist yet. The LogWriter tests build separate writers in
 * temporary folders and drive start, enqueue, flush and stop to check rotation, continuation,
 * queue overflow, lines written after stop, and failing disks. exitWritesWhatIsQueued runs a
 * helper process to check that queued lines reach the file at exit.
 */
#include "TestTools.h"
#include "foundation/DataFolder.h"
#include "foundation/LogRedaction.h"
#include "foundation/uLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace telvar;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

QString tidColumn()
{
    // The calling thread's id, right-aligned to ten characters as the log writes it. It matches
    // the log only because the tests call WriteLogLine from this same thread.
    return QString::number(::gettid()).rightJustified(10);
}

// "<time> [TID <tid>][<level>] " in front of every line; the time is checked separately.
const QRegularExpression kLinePrefix(QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}) \\[TID "));

} // namespace

class TestLogging : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Byte offset in the shared log file up to which newLines has already handed out lines.
    qint64 m_mark = 0;

    QString logPath() const { return DataFilePath(LogFileName(0)); }

    // Lines written to the process-wide log since the last call.
    QList<QByteArray> newLines()
    {
        // Flushing first puts lines still waiting in the writer's queue on disk before the file is
        // read.
        FlushLog();
        const QByteArray all = telvar::test::ReadAll(logPath());
        QByteArray fresh = all.mid(m_mark);
        m_mark = all.size();
        // Dropping the final newline keeps split from adding an empty last element: "a\nb\n" gives
        // two lines, not three.
        if (fresh.endsWith('\n'))
            fresh.chop(1);
        return fresh.isEmpty() ? QList<QByteArray>{} : fresh.split('\n');
    }

    // The message part of a line: after "<time> [TID nnnnnnnnnn][LEVEL   ] ", without the trailing blank.
    static QString messageOf(const QByteArray& line)
    {
        const QString text = QString::fromUtf8(line);
        // The offsets are 23 for the timestamp, 6 for " [TID ", 10 for the thread id, 2 for "][",
        // 8 for the padded level and 2 for "] ", so the message starts at character 51. chopped(1)
        // removes the blank every line ends with.
        return text.mid(23 + 6 + 10 + 2 + 8 + 2).chopped(1);
    }
    // The level starts at character 41 (23 + 6 + 10 + 2) and is eight characters wide, padded with
    // blanks, as in "INFO    ".
    static QString levelOf(const QByteArray& line) { return QString::fromUtf8(line).mid(23 + 6 + 10 + 2, 8); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Before the first line: the logger settles on its folder then.
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
    }

    void fileNameFollowsExecutable()
    {
        // The name is the executable's name plus a two-digit index, so this test binary's own name
        // appears.
        QCOMPARE(LogFileName(0), QStringLiteral("tst_logging.00.ERROR.log"));
        QCOMPARE(LogFileName(5), QStringLiteral("tst_logging.05.ERROR.log"));
    }

    void lineLayoutByteForByte()
    {
        // Nothing may have been logged in this process yet, because the first line is what creates
        // the data folder.
        QVERIFY(!QFileInfo::exists(DataFolder()));
        const QDateTime before = QDateTime::currentDateTime();
        WriteLogLine(TLogKind::Info, QStringLiteral("uCryptoOper"), QStringLiteral("SHA256 TBytes"),
                     QStringLiteral("perché così"));
        WriteLogLine(TLogKind::Error, QStringLiteral("FormMain"), QStringLiteral("Bt_FirmaClick"),
                     QStringLiteral("HTTPReturnCode = 500"));
        const QDateTime after = QDateTime::currentDateTime();
        const QList<QByteArray> lines = newLines();
        QCOMPARE(lines.size(), 2);

        // Everything after the 23-character timestamp, byte for byte: the unit padded to 34
        // columns, " -> ", the routine, " : ", the message as UTF-8 and one trailing blank.
        const QByteArray expected[] = {
            " [TID " + tidColumn().toLatin1() +
                "][INFO    ] uCryptoOper                        -> SHA256 TBytes : perch\xC3\xA9 cos\xC3\xAC ",
            " [TID " + tidColumn().toLatin1() +
                "][ERROR   ] FormMain                           -> Bt_FirmaClick : HTTPReturnCode = 500 ",
        };
        for (int i = 0; i < 2; ++i) {
            const QRegularExpressionMatch m = kLinePrefix.match(QString::fromUtf8(lines[i]));
            QVERIFY2(m.hasMatch(), lines[i].constData());
            const QDateTime stamp = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz"));
            QVERIFY(stamp.isValid());
            // The stamp is read back only to whole milliseconds, so one millisecond of slack is
            // allowed below before.
            QVERIFY(stamp >= before.addMSecs(-1) && stamp <= after);
            QCOMPARE(lines[i].mid(23), expected[i]);
        }
        // LF line ends only, and a private folder and file.
        QVERIFY(!telvar::test::ReadAll(logPath()).contains('\r'));
        QVERIFY(telvar::test::ReadAll(logPath()).endsWith(" \n"));
        QCOMPARE(modeOf(DataFolder()), mode_t(0700));
        QCOMPARE(modeOf(logPath()), mode_t(0600));
    }

    void unitNamePadding_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("blanks");
        // Unit names are padded with blanks to 34 characters and never cut, so a 40-character name
        // appears whole.
        QTest::newRow("33 characters gain one blank") << 33 << 1;
        QTest::newRow("34 characters stay as they are") << 34 << 0;
        QTest::newRow("40 characters are written whole") << 40 << 0;
    }
    void unitNamePadding()
    {
        QFETCH(int, length);
        QFETCH(int, blanks);
        // Discards earlier output by moving the mark to the current end of the file.
        newLines();
        const QString unit = QString(length, QLatin1Char('u'));
        WriteLogLine(TLogKind::Info, unit, QStringLiteral("R"), QStringLiteral("t"));
        const QList<QByteArray> lines = newLines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(messageOf(lines[0]), unit + QString(blanks, QLatin1Char(' ')) + QStringLiteral(" -> R : t"));
    }

    // Each row: calls as "kind|routine|text" (kind I or E), and for each line the expected
    // indentation in blanks. Every row ends with the indentation back at zero.
    void indentation_data()
    {
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QList<int>>("indents");
        // A text containing "==>" is an entry: it is written at the current depth, and the depth
        // then grows by two. A text containing only "<==" lowers the depth by two, never below
        // zero, before it is written. Error lines are written at the current depth but never
        // change it.
        QTest::newRow("three deep") << QStringList{"I|A|==>", "I|B|==>", "I|C|==>", "I|C|remark",
                                                   "I|C|<==", "I|B|<==", "I|A|<=="}
                                    << QList<int>{0, 2, 4, 6, 4, 2, 0};
        QTest::newRow("exit with nothing open")
            << QStringList{"I|A|<==", "I|A|remark", "I|B|<=="} << QList<int>{0, 0, 0};
        QTest::newRow("both markers is an entry")
            << QStringList{"I|A|==> and <==", "I|A|remark", "I|A|<=="} << QList<int>{0, 2, 0};
        QTest::newRow("exit marker first is still an entry")
            << QStringList{"I|A|<== then ==>", "I|A|<=="} << QList<int>{0, 0};
        QTest::newRow("error inside a routine")
            << QStringList{"I|A|==>", "E|A|failed", "I|A|after", "I|A|<=="} << QList<int>{0, 2, 2, 0};
        QTest::newRow("error lines never move the indentation")
            << QStringList{"E|A|==>", "I|A|remark", "I|A|==>", "E|A|<==", "I|A|remark", "I|A|<=="}
            << QList<int>{0, 0, 0, 2, 2, 0};
    }
    void indentation()
    {
        QFETCH(QStringList, calls);
        QFETCH(QList<int>, indents);
        newLines();
        for (const QString& call : calls) {
            const QStringList p = call.split(QLatin1Char('|'));
            // The kind letter picks the level, and the routine and text come straight from the
            // row.
            WriteLogLine(p[0] == QLatin1String("E") ? TLogKind::Error : TLogKind::Info, QStringLiteral("uTest"), p[1],
                         p[2]);
        }
        const QList<QByteArray> lines = newLines();
        QCOMPARE(lines.size(), calls.size());
        for (int i = 0; i < lines.size(); ++i) {
            const QStringList p = calls[i].split(QLatin1Char('|'));
            QCOMPARE(levelOf(lines[i]),
                     p[0] == QLatin1String("E") ? QStringLiteral("ERROR   ") : QStringLiteral("INFO    "));
            // The indentation sits between " -> " and the routine name, so the padded unit column
            // does not move.
            QCOMPARE(messageOf(lines[i]), QStringLiteral("uTest").leftJustified(34) + QStringLiteral(" -> ") +
                                              QString(indents[i], QLatin1Char(' ')) + p[1] + QStringLiteral(" : ") +
                                              p[2]);
        }
    }

    void scopeAndExceptionLine()
    {
        newLines();
        {
            // The test expects the scope to write "==>" when it is built and "<==" when the block
            // ends. The exception line falls between them, indented two blanks, and is logged at
            // INFO level.
            LogScope scope(QStringLiteral("TTelvarServer"), QStringLiteral("Upload"));
            WriteExceptionLine(QStringLiteral("TTelvarServer"), QStringLiteral("Upload"), QStringLiteral("EReadError"),
                               QStringLiteral("gone"));
        }
        const QList<QByteArray> lines = newLines();
        QCOMPARE(lines.size(), 3);
        const QString head = QStringLiteral("TTelvarServer").leftJustified(34) + QStringLiteral(" -> ");
        QCOMPARE(messageOf(lines[0]), head + QStringLiteral("Upload : ==>"));
        QCOMPARE(messageOf(lines[1]),
                 head + QStringLiteral("  Upload : Exception EReadError error raised, with message : gone"));
        QCOMPARE(levelOf(lines[1]), QStringLiteral("INFO    "));
        QCOMPARE(messageOf(lines[2]), head + QStringLiteral("Upload : <=="));
    }

    // A secret registered for a request is masked in every line, in the forms it travels in, and
    // only while registered.
    void registeredSecretsAreMasked_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("text"); // %1: where the secret's form stands
        QTest::addColumn<QString>("form");
        QTest::newRow("as typed") << "Pw&<rossi>1"
                                  << "risposta: <pre>%1</pre>"
                                  << "Pw&<rossi>1";
        QTest::newRow("XML-escaped") << "Pw&<rossi>1"
                                     << "<userPWD>%1</userPWD>"
                                     << "Pw&amp;&lt;rossi&gt;1";
        QTest::newRow("percent-encoded") << "a b/c"
                                         << "GET /x/%1/y"
                                         << "a%20b%2Fc";
        QTest::newRow("other case") << "41A2B3C4"
                                    << "pagina /%1/"
                                    << "41a2b3c4";
        QTest::newRow("twice in a line") << "100042"
                                         << "otp=%1 otp=%1"
                                         << "100042";
    }

    void registeredSecretsAreMasked()
    {
        QFETCH(QString, secret);
        QFETCH(QString, text);
        QFETCH(QString, form);
        newLines();
        {
            // Masking lasts as long as masked exists. The second line, written after the block,
            // must keep the text unchanged.
            const RedactedSecrets masked({secret});
            WriteLogLine(TLogKind::Error, QStringLiteral("u"), QStringLiteral("r"), text.arg(form));
        }
        WriteLogLine(TLogKind::Info, QStringLiteral("u"), QStringLiteral("r"), text.arg(form));
        const QList<QByteArray> lines = newLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(!lines[0].contains(form.toUtf8()), lines[0].constData());
        // Only the absence of the form and the presence of "***" are checked, not the exact
        // replacement.
        QVERIFY2(lines[0].contains("***"), lines[0].constData());
        QVERIFY2(lines[1].contains(form.toUtf8()), lines[1].constData()); // no longer a secret
        // For text longer than the limit, the excerpt's length must be 300 plus the length of a
        // "... (1000 caratteri)" note that gives the original length.
        QCOMPARE(LogExcerpt(QString(1000, QLatin1Char('x')), 300).size(),
                 300 + QStringLiteral("... (1000 caratteri)").size());
    }

    void burstKeepsQueueOrder()
    {
        newLines();
        constexpr int kCount = 5000; // stays well inside one file
        for (int i = 0; i < kCount; ++i)
            WriteLogLine(TLogKind::Info, QStringLiteral("uBurst"), QStringLiteral("R"), QString::number(i));
        const QList<QByteArray> lines = newLines();
        QCOMPARE(lines.size(), kCount);
        for (int i = 0; i < kCount; ++i) {
            // Each line must end with " : <i> ", so a lost or swapped line shows up at the first
            // wrong index.
            if (!lines[i].endsWith(" : " + QByteArray::number(i) + ' '))
                QFAIL(qPrintable(QStringLiteral("line %1 out of order: %2").arg(i).arg(QString::fromUtf8(lines[i]))));
        }
    }

    void exitWritesWhatIsQueued()
    {
        // The writer is still busy while the process tears down Qt's statics; whether it touches
        // one at the wrong moment is a matter of timing, so the exit is repeated.
        for (int run = 0; run < 20; ++run) {
            QTemporaryDir home;
            QProcess helper;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_DATA_HOME"), home.path());
            helper.setProcessEnvironment(env);
            constexpr int kCount = 5000;
            // A helper program whose path is fixed at build time. It is given the number of lines
            // to log as its only argument.
            helper.start(QStringLiteral(TELVAR_LOG_EXIT_HELPER), {QString::number(kCount)});
            QVERIFY(helper.waitForFinished(60000));
            QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
            QCOMPARE(helper.exitCode(), 0);

            const QByteArray content =
                telvar::test::ReadAll(home.filePath(QStringLiteral("TelvarSign/log_exit_helper.00.ERROR.log")));
            QVERIFY(content.endsWith("\n"));
            const QList<QByteArray> lines = content.chopped(1).split('\n');
            // kCount lines from main plus one line written during finalization. Both the last main
            // line and the final line must be there, in that order.
            QCOMPARE(lines.size(), kCount + 1);
            QVERIFY(lines[kCount - 1].endsWith(" -> main : " + QByteArray::number(kCount - 1) + ' '));
            QVERIFY(lines[kCount].endsWith(" -> finalization : last line "));
        }
    }

    void rotationKeepsSixFiles()
    {
        QTemporaryDir dir;
        // A separate writer in a temporary folder, apart from the process-wide log.
        LogWriter writer({dir.path(), QStringLiteral("app")});
        writer.start();
        // About 1 KB a line: enough for seven rotations, so the first file is dropped.
        const QString filler(950, QLatin1Char('x'));
        constexpr int kCount = 7500;
        for (int i = 0; i < kCount; ++i)
            QVERIFY(writer.enqueue(LogWriter::Level::Info,
                                   QStringLiteral("%1 %2").arg(i, 5, 10, QLatin1Char('0')).arg(filler)));
        writer.flush();

        // Files 0 to 5 may exist and file 6 must not, so at most six files are kept.
        QVERIFY(!QFileInfo::exists(writer.filePath(6)));
        QCOMPARE(QFileInfo(writer.filePath(0)).fileName(), QStringLiteral("app.00.ERROR.log"));
        const QRegularExpression start(
            QStringLiteral("^#\\[START LOG \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}\\]$"));
        const QRegularExpression rotate(
            QStringLiteral("^#\\[ROTATE LOG \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}\\]$"));
        const QRegularExpression number(QStringLiteral("\\] (\\d{5}) x"));

        int expectedNext = -1;
        // Walks from the oldest file (5) to the newest (0), so line numbers must rise by one
        // across file boundaries as well as within each file.
        for (int n = 5; n >= 0; --n) {
            const QByteArray content = telvar::test::ReadAll(writer.filePath(n));
            QVERIFY2(!content.isEmpty(), qPrintable(writer.filePath(n)));
            QVERIFY(content.endsWith('\n'));
            QList<QByteArray> lines = content.chopped(1).split('\n');
            QVERIFY2(start.match(QString::fromLatin1(lines.first())).hasMatch(), lines.first().constData());
            if (n > 0) {
                QVERIFY2(rotate.match(QString::fromLatin1(lines.last())).hasMatch(), lines.last().constData());
                // The line that passed the limit is the last one before the marker.
                const qint64 withoutMarker = content.size() - lines.last().size() - 1;
                // 1024000 bytes is the limit. A rotated file is over it only because of its last
                // line before the marker, and it was still within the limit before that line.
                QVERIFY(withoutMarker > 1024000);
                QVERIFY(withoutMarker - lines[lines.size() - 2].size() - 1 <= 1024000);
                lines.removeLast();
            } else {
                // The current file has not reached the limit yet and has no rotate marker.
                QVERIFY(content.size() <= 1024000);
            }
            lines.removeFirst();
            for (const QByteArray& line : lines) {
                const QRegularExpressionMatch m = number.match(QString::fromLatin1(line));
                QVERIFY2(m.hasMatch(), line.left(80).constData());
                const int value = m.captured(1).toInt();
                if (expectedNext >= 0)
                    QCOMPARE(value, expectedNext);
                expectedNext = value + 1;
            }
            QCOMPARE(modeOf(writer.filePath(n)), mode_t(0600));
        }
        // The newest file must end with the last line written, number 7499.
        QCOMPARE(expectedNext, kCount);
        // The oldest lines went with the dropped file.
        QVERIFY(!telvar::test::ReadAll(writer.filePath(5)).contains(" 00000 x"));
    }

    void existingFileIsContinued()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("a/TelvarSign"));
        {
            LogWriter writer({folder, QStringLiteral("app")});
            writer.start();
            writer.enqueue(LogWriter::Level::Info, QStringLiteral("first run"));
        }
        // Neither a nor a/TelvarSign existed beforehand. The writer creates both, and the
        // innermost folder gets mode 0700.
        QCOMPARE(modeOf(folder), mode_t(0700));
        {
            LogWriter writer({folder, QStringLiteral("app")});
            writer.start();
            writer.enqueue(LogWriter::Level::Info, QStringLiteral("second run"));
        }
        // The test relies on leaving each block, which destroys the writer, to put its line on
        // disk. Splitting the whole file leaves an empty element after the last newline, so three
        // entries mean two lines: the second run appended to the file instead of truncating it.
        const QList<QByteArray> lines = telvar::test::ReadAll(folder + QStringLiteral("/app.00.ERROR.log")).split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[0].endsWith("] first run "));
        QVERIFY(lines[1].endsWith("] second run "));
    }

    void fullQueueDropsAndSaysSo()
    {
        QTemporaryDir dir;
        LogWriter::Options options{dir.path(), QStringLiteral("app")};
        options.queueCapacity = 3;
        LogWriter writer(options);
        // Not started yet: the queue fills up and the rest is refused without blocking.
        const QList<bool> accepted = {writer.enqueue(LogWriter::Level::Info, QStringLiteral("l1")),
                                      writer.enqueue(LogWriter::Level::Info, QStringLiteral("l2")),
                                      writer.enqueue(LogWriter::Level::Info, QStringLiteral("l3")),
                                      writer.enqueue(LogWriter::Level::Info, QStringLiteral("l4")),
                                      writer.enqueue(LogWriter::Level::Info, QStringLiteral("l5"))};
        // With capacity 3, l1 to l3 are queued, and l4 and l5 are refused with false.
        QCOMPARE(accepted, (QList<bool>{true, true, true, false, false}));
        writer.start();
        writer.flush();
        // After the flush the queue has room again.
        QVERIFY(writer.enqueue(LogWriter::Level::Info, QStringLiteral("l6")));
        writer.flush();
        const QList<QByteArray> lines = telvar::test::ReadAll(writer.filePath(0)).chopped(1).split('\n');
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines[0].endsWith("] l1 "));
        QVERIFY(lines[2].endsWith("] l3 "));
        // The two refused lines are reported in one marker line. It comes after the queued lines
        // and before the next accepted one, which makes five lines in all.
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^#\\[DROPPED 2 LOG LINES \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}\\]$"))
                     .match(QString::fromLatin1(lines[3]))
                     .hasMatch(),
                 lines[3].constData());
        QVERIFY(lines[4].endsWith("] l6 "));
    }

    void linesAfterStopAreWrittenByTheCaller()
    {
        QTemporaryDir dir;
        LogWriter writer({dir.path(), QStringLiteral("app")});
        writer.start();
        writer.enqueue(LogWriter::Level::Info, QStringLiteral("queued"));
        writer.stop();
        // After stop, enqueue still accepts the line and writes it before returning, with no
        // flush, so the file already holds both lines.
        QVERIFY(writer.enqueue(LogWriter::Level::Error, QStringLiteral("late")));
        const QList<QByteArray> lines = telvar::test::ReadAll(writer.filePath(0)).chopped(1).split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[1].endsWith("[ERROR   ] late "));
    }

    void unwritableFolderLosesLinesQuietly_data()
    {
        QTest::addColumn<bool>("diskFull");
        QTest::newRow("folder cannot be created") << false;
        QTest::newRow("disk full") << true;
    }
    void unwritableFolderLosesLinesQuietly()
    {
        QFETCH(bool, diskFull);
        QTemporaryDir dir;
        QString folder;
        if (diskFull) {
            // Every write to the log fails with "no space left on device".
            folder = dir.path();
            QVERIFY(QFile::link(QStringLiteral("/dev/full"), dir.filePath(QStringLiteral("app.00.ERROR.log"))));
        } else {
            // A regular file stands where a parent folder should be (works even for root).
            QFile blocker(dir.filePath(QStringLiteral("blocker")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            folder = blocker.fileName() + QStringLiteral("/TelvarSign");
        }
        LogWriter writer({folder, QStringLiteral("app")});
        writer.start();
        for (int i = 0; i < 100; ++i)
            QVERIFY(writer.enqueue(LogWriter::Level::Info, QStringLiteral("lost %1").arg(i)));
        writer.flush();
        // In both cases the failed writes must not trigger a rotation, so no file 1 appears.
        QVERIFY(!QFileInfo(folder + QStringLiteral("/app.01.ERROR.log")).exists());
        if (diskFull) {
            // Once space is back the writer carries on.
            QVERIFY(QFile::remove(writer.filePath(0)));
            writer.enqueue(LogWriter::Level::Info, QStringLiteral("back"));
            writer.flush();
            const QByteArray content = telvar::test::ReadAll(writer.filePath(0));
            QVERIFY(content.endsWith("] back \n"));
            QVERIFY(!content.contains("lost"));
        } else {
            // The folder still does not exist, and enqueue returned true for every lost line, so
            // the failure was never reported to the caller.
            QVERIFY(!QFileInfo::exists(folder));
        }
        writer.stop();
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
