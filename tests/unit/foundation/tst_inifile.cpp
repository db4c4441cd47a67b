/*
 * Exercises IniFile, a case-insensitive INI reader and writer, together with the FormatDecimal and
 * ParseDecimal helpers. Every test works on test.ini inside one QTemporaryDir that the whole class
 * shares, and init deletes that file before each slot so no test sees another's leftovers. Reads
 * are checked through readString, readInteger, readBool, sectionExists and valueExists. Writes go
 * through the write* calls and reach disk only on save, whose IniWriteResult carries ok() and
 * errorText. The last tests make save fail, through a file size limit or a read-only file, and
 * confirm that the old bytes are untouched.
 */
#include "FileSizeLimit.h"
#include "PermissionChecks.h"
#include "TestTools.h"
#include "foundation/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace telvar;
using telvar::test::FileSizeLimit;
using telvar::test::ReadAll;

namespace {

// A literal with embedded NUL bytes, all of it.
template <std::size_t N> QByteArray bytesOf(const char (&text)[N])
{
    // N counts the NUL the compiler appends to the literal, so N - 1 keeps every byte of the text,
    // including embedded NULs where the plain const char* constructor would stop.
    return QByteArray(text, N - 1);
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // Truncate makes the file hold exactly these bytes even when an earlier slot left it longer.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

class TestIniFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The default name is the file almost every slot uses and the one init removes.
    QString path(const QString& name = QStringLiteral("test.ini")) const { return m_dir.filePath(name); }

private slots:
    // Runs before each slot, so tests that expect to create the file themselves, such as
    // newFileIsCreatedForItsOwnerOnly, start with no file.
    void init() { QFile::remove(path()); }

    void readsLikeTheProfileFunctions()
    {
        // One file covers several rules. Comments and lines without '=' are ignored. Blanks around
        // keys and values are trimmed. One pair of double or single quotes is removed, and the
        // blanks inside it are kept. CRLF and bare LF both end a line. Section and key names match
        // regardless of case.
        writeAll(path(), "; comment\r\n"
                         "[Application]\r\n"
                         "  Name = spaced value  \r\n"
                         "Quoted=\"  kept inside  \"\r\n"
                         "Single='x'\r\n"
                         "Empty=\r\n"
                         "Dup=first\r\n"
                         "dup=second\r\n"
                         "no equals sign here\r\n"
                         "[other]\n"
                         "Key=lf only\n");
        const IniFile ini(path());
        QVERIFY(ini.sectionExists(QStringLiteral("APPLICATION")));
        QCOMPARE(ini.readString(QStringLiteral("application"), QStringLiteral("NAME"), QStringLiteral("d")),
                 QStringLiteral("spaced value"));
        QCOMPARE(ini.readString(QStringLiteral("Application"), QStringLiteral("Quoted"), {}),
                 QStringLiteral("  kept inside  "));
        QCOMPARE(ini.readString(QStringLiteral("Application"), QStringLiteral("Single"), {}), QStringLiteral("x"));
        // An empty value still counts as present, so it comes back as an empty string and the
        // default "d" is not used.
        QCOMPARE(ini.readString(QStringLiteral("Application"), QStringLiteral("Empty"), QStringLiteral("d")),
                 QString());
        // Dup and dup are the same key, and the first occurrence wins.
        QCOMPARE(ini.readString(QStringLiteral("Application"), QStringLiteral("Dup"), {}), QStringLiteral("first"));
        QCOMPARE(ini.readString(QStringLiteral("Application"), QStringLiteral("Missing"), QStringLiteral("d")),
                 QStringLiteral("d"));
        QCOMPARE(ini.readString(QStringLiteral("Other"), QStringLiteral("key"), {}), QStringLiteral("lf only"));
        QVERIFY(!ini.valueExists(QStringLiteral("Nope"), QStringLiteral("Key")));
    }

    // Every 99 is the default that integers() passes. Those rows are texts readInteger must reject
    // whole instead of parsing a prefix, for example "12abc" does not give 12.
    void integers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("decimal") << "42" << 42;
        QTest::newRow("negative") << "-17" << -17;
        QTest::newRow("plus sign") << "+5" << 5;
        QTest::newRow("hex") << "0x1F" << 31;
        QTest::newRow("hex upper prefix") << "0XfF" << 255;
        // Hex is taken as a 32-bit pattern: 0xFFFFFFFF has every bit set and reads as -1. Nine hex
        // digits do not fit, so that row falls back to the default.
        QTest::newRow("hex all ones") << "0xFFFFFFFF" << -1;
        QTest::newRow("hex too long") << "0x100000000" << 99;
        QTest::newRow("hex no digits") << "0x" << 99;
        QTest::newRow("hex bad digit") << "0x1G" << 99;
        QTest::newRow("words") << "abc" << 99;
        QTest::newRow("trailing junk") << "12abc" << 99;
        QTest::newRow("empty") << "" << 99;
        // 2147483648 is one past INT_MAX, so a decimal overflow falls back to the default instead
        // of wrapping.
        QTest::newRow("overflow") << "2147483648" << 99;
        QTest::newRow("decimal point") << "1.5" << 99;
    }

    void integers()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        // The file is built around the row's text, so only K's value changes from row to row.
        writeAll(path(), "[S]\r\nK=" + text.toUtf8() + "\r\n");
        QCOMPARE(IniFile(path()).readInteger(QStringLiteral("S"), QStringLiteral("K"), 99), expected);
    }

    void booleans_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("defaultValue");
        QTest::addColumn<bool>("expected");
        // readBool applies the integer parsing. Any non-zero number is true and zero, hex
        // included, is false. Words are not numbers, so "true" and "false" leave the given default
        // in place.
        QTest::newRow("one") << "1" << false << true;
        QTest::newRow("zero") << "0" << true << false;
        QTest::newRow("any non-zero") << "2" << false << true;
        QTest::newRow("hex zero") << "0x0" << true << false;
        QTest::newRow("word true is not a number") << "true" << false << false;
        QTest::newRow("word false is not a number") << "false" << true << true;
    }

    void booleans()
    {
        QFETCH(QString, text);
        QFETCH(bool, defaultValue);
        QFETCH(bool, expected);
        writeAll(path(), "[S]\r\nK=" + text.toUtf8() + "\r\n");
        QCOMPARE(IniFile(path()).readBool(QStringLiteral("S"), QStringLiteral("K"), defaultValue), expected);
    }

    void decimalsFormat_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<float>("value");
        QTest::addColumn<QString>("expected");
        const QLocale c = QLocale::c();
        const QLocale it(QLocale::Italian, QLocale::Italy);
        // FormatDecimal uses the locale's decimal separator, never inserts group separators, and
        // works at float precision: 0.1f prints as "0.1", not as the digits of the widened double.
        QTest::newRow("whole number") << c << 2.0f << "2";
        QTest::newRow("half, C") << c << 0.5f << "0.5";
        QTest::newRow("half, Italian") << it << 0.5f << "0,5";
        QTest::newRow("float digits only") << c << 0.1f << "0.1";
        QTest::newRow("no group separator") << it << 1234.5f << "1234,5";
    }

    void decimalsFormat()
    {
        QFETCH(QLocale, locale);
        QFETCH(float, value);
        QFETCH(QString, expected);
        QCOMPARE(FormatDecimal(value, locale), expected);
    }

    void decimalsParse_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("expected");
        const QLocale c = QLocale::c();
        const QLocale it(QLocale::Italian, QLocale::Italy);
        // ParseDecimal accepts '.' or ',' as the separator under either locale. It refuses grouped
        // numbers, words, empty text, "nan", and values such as 1e400 that overflow double range
        // to infinity.
        QTest::newRow("C point") << c << "0.5" << true << 0.5;
        QTest::newRow("Italian comma") << it << "0,5" << true << 0.5;
        QTest::newRow("comma under C") << c << "1,25" << true << 1.25;
        QTest::newRow("point under Italian") << it << "1.25" << true << 1.25;
        QTest::newRow("whole") << it << "16" << true << 16.0;
        QTest::newRow("grouped is not a number") << it << "1.234,5" << false << 0.0;
        QTest::newRow("words") << c << "abc" << false << 0.0;
        QTest::newRow("empty") << c << "" << false << 0.0;
        QTest::newRow("not a number") << c << "nan" << false << 0.0;
        QTest::newRow("infinite") << c << "1e400" << false << 0.0;
    }

    void decimalsParse()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, expected);
        // The value starts at -1 so a success that forgot to set it would show. It is compared
        // only when parsing is expected to succeed.
        double value = -1;
        QCOMPARE(ParseDecimal(text, locale, &value), ok);
        if (ok)
            QCOMPARE(value, expected);
    }

    void writesKeepFileOrderAndOtherLines()
    {
        // Writes edit the lines in memory. An existing key is replaced where it stands (B). New
        // keys are appended to the end of their section, before its blank line (C, D). A new
        // section goes after a blank separator at the end of the file. Comments and odd spacing
        // such as "A = 1" are kept byte for byte.
        writeAll(path(), "; kept comment\r\n"
                         "[Application]\r\n"
                         "A = 1\r\n"
                         "B=2\r\n"
                         "\r\n"
                         "[GUI]\r\n"
                         "FontName=DejaVu Sans\r\n");
        IniFile ini(path());
        ini.writeInteger(QStringLiteral("application"), QStringLiteral("b"), 20); // replaced in place
        ini.writeString(QStringLiteral("Application"), QStringLiteral("C"), QStringLiteral("new"));
        ini.writeBool(QStringLiteral("URL"), QStringLiteral("Flag"), true);
        // CR and LF inside a value each become a blank, so "two\r\nlines" is saved as "two  lines"
        // with two blanks and cannot open a new line in the file.
        ini.writeString(QStringLiteral("Application"), QStringLiteral("D"), QStringLiteral("two\r\nlines"));
        // An empty errorText is the success case here.
        QCOMPARE(ini.save().errorText, QString());
        QCOMPARE(ReadAll(path()), QByteArray("; kept comment\r\n"
                                             "[Application]\r\n"
                                             "A = 1\r\n"
                                             "B=20\r\n"
                                             "C=new\r\n"
                                             "D=two  lines\r\n"
                                             "\r\n"
                                             "[GUI]\r\n"
                                             "FontName=DejaVu Sans\r\n"
                                             "\r\n"
                                             "[URL]\r\n"
                                             "Flag=1\r\n"));
    }

    void newFileIsCreatedForItsOwnerOnly()
    {
        IniFile ini(path());
        // The non-ASCII key and value check that the file is written as UTF-8. The first section
        // gets no blank line in front, and every later section is preceded by one.
        ini.writeString(QStringLiteral("S"), QStringLiteral("Città"), QStringLiteral("è"));
        ini.writeInteger(QStringLiteral("T"), QStringLiteral("N"), 7);
        QVERIFY(ini.save().ok());
        QCOMPARE(ReadAll(path()), QByteArray("[S]\r\nCittà=è\r\n\r\n[T]\r\nN=7\r\n"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &st), 0);
        // A file that save creates gets mode 0600, readable and writable by its owner alone.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    void unreadableContentReadsAsEmpty_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QByteArray binary;
        for (int i = 0; i < 512; ++i)
            binary.append(char((i * 37) & 0xff));
        // Three kinds of content IniFile must refuse as text: arbitrary bytes, a NUL inside
        // otherwise valid INI text, and UTF-16 text.
        QTest::newRow("binary") << binary;
        QTest::newRow("nul inside") << bytesOf("[S]\r\nK=5\0\r\n");
        QTest::newRow("utf-16") << bytesOf("\xff\xfe[\0S\0]\0\r\0\n\0K\0=\0005\0");
    }

    void unreadableContentReadsAsEmpty()
    {
        QFETCH(QByteArray, bytes);
        writeAll(path(), bytes);
        IniFile ini(path());
        // A refused file reads as if it had no sections, so the default 3 comes back. Saving
        // afterwards must replace it with a readable file holding the new value 4.
        QCOMPARE(ini.readInteger(QStringLiteral("S"), QStringLiteral("K"), 3), 3);
        QVERIFY(ini.sectionNames().isEmpty());
        ini.writeInteger(QStringLiteral("S"), QStringLiteral("K"), 4);
        QVERIFY(ini.save().ok());
        QCOMPARE(IniFile(path()).readInteger(QStringLiteral("S"), QStringLiteral("K"), 3), 4);
    }

    void byteOrderMarkIsSkipped()
    {
        // The UTF-8 byte order mark must not become part of the first section name, or [S] would
        // not be found and the default 0 would come back.
        writeAll(path(), "\xEF\xBB\xBF[S]\r\nK=5\r\n");
        QCOMPARE(IniFile(path()).readInteger(QStringLiteral("S"), QStringLiteral("K"), 0), 5);
    }

    void refusedWriteLeavesTheFileWhole()
    {
        writeAll(path(), "[S]\r\nKeep=me\r\n");
        const QByteArray before = ReadAll(path());
        IniFile ini(path());
        // 4096 characters make the saved file far larger than the 64-byte limit set below.
        ini.writeString(QStringLiteral("S"), QStringLiteral("Big"), QString(4096, QLatin1Char('x')));
        IniWriteResult result;
        {
            // The limit covers only this block, so the later ReadAll runs without it.
            FileSizeLimit limit(64);
            QVERIFY(limit.ok());
            result = ini.save();
        }
        QVERIFY(!result.ok());
        // The error text names the file. The old content must survive even though the new, larger
        // content could not be written.
        QCOMPARE(result.errorText, QStringLiteral("Unable to write to %1").arg(path()));
        QCOMPARE(ReadAll(path()), before);
    }

    void readOnlyFileIsNotReplaced()
    {
        writeAll(path(), "[S]\r\nKeep=me\r\n");
        QFile::setPermissions(path(), QFileDevice::ReadOwner);
        IniFile ini(path());
        ini.writeString(QStringLiteral("S"), QStringLiteral("Keep"), QStringLiteral("changed"));
        IniWriteResult result;
        const bool checked = test::WithPermissionChecks([&] { result = ini.save(); });
        // Write permission is restored before any check runs, so a failing QVERIFY does not leave
        // an unwritable file behind in the temporary directory.
        QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(checked);
        QCOMPARE(result.errorText, QStringLiteral("Unable to write to %1").arg(path()));
        QCOMPARE(ReadAll(path()), QByteArray("[S]\r\nKeep=me\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
