/*
 * Checks the CryptoOper hashing and AES-256-CBC file, stream and text encryption against fixed
 * digests and against the openssl command-line tool, which decrypts each output independently.
 * Helper functions build repeatable data and drive openssl through the test tool runner, and the
 * test class sends the user data location to a temporary directory before any case runs. Several
 * cases also read the log file to check which failures are logged and that key bytes never reach
 * it. Error cases check the returned message, that destinations stay unchanged, and that no stray
 * files are left behind.
 */
#include "LogFile.h"
#include "TestTools.h"
#include "foundation/DataFolder.h"
#include "foundation/uCryptoOper.h"
#include "foundation/uLogger.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace telvar;

namespace {

const QByteArray kKey = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");

// Builds repeatable non-text data, so a failing case sees the same bytes on every run.
QByteArray pseudoRandom(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    // A fixed seed gives the same sequence every time, so digests and ciphertexts can be compared
    // between runs and against the tool.
    QRandomGenerator gen(20261212);
    for (char& c : data)
        c = static_cast<char>(gen.bounded(256));
    return data;
}

// Runs the openssl tool and returns its standard output; fails the test when it fails.
QByteArray runOpenssl(const QStringList& args)
{
    const test::ToolResult run = test::RunTool(QStringLiteral("openssl"), args);
    if (run.exitCode != 0) {
        qWarning("openssl %s: %s", qPrintable(args.join(QLatin1Char(' '))), run.errors.constData());
        // The marker can never equal an expected digest or plaintext, so the caller's comparison
        // fails with the warning above in the log.
        return QByteArray("<openssl failed>");
    }
    return run.output;
}

// Decrypts an output independently of the code under test: the first 16 bytes act as the IV of the rest.
QByteArray decryptWithOpenssl(const QTemporaryDir& dir, const QByteArray& encrypted)
{
    const QString tail = dir.filePath(QStringLiteral("tail.bin"));
    const QString plain = dir.filePath(QStringLiteral("plain.bin"));
    // Only the part after the first block is handed to openssl as ciphertext; the first block is
    // passed as the IV, so this check does not depend on how that block was chosen.
    if (!test::WriteAll(tail, encrypted.mid(16)))
        return QByteArray("<cannot write>");
    const QByteArray out = runOpenssl({QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
                                       QStringLiteral("-K"), QString::fromLatin1(kKey.toHex()), QStringLiteral("-iv"),
                                       QString::fromLatin1(encrypted.left(16).toHex()), QStringLiteral("-in"), tail,
                                       QStringLiteral("-out"), plain});
    // A tool failure is passed on unchanged rather than reading a plain.bin that may not exist.
    if (out == "<openssl failed>")
        return out;
    return test::ReadAll(plain);
}

} // namespace

// Each slot is a separate case; the data functions feed rows to the slot of the same name without
// the suffix.
class TestCryptoOper : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Set once before every case, so on XDG platforms anything stored under the user data
        // location, such as the log file, lands in the temporary directory.
        qputenv("XDG_DATA_HOME", m_home.path().toUtf8());
    }

    void sha256Vectors_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << QByteArray() << "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
        QTest::newRow("abc") << QByteArray("abc") << "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
        QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                    << "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1";
        QTest::newRow("a million a") << QByteArray(1000000, 'a')
                                     << "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0";
    }
    void sha256Vectors()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, digest);

        // The byte-array form returns the raw 32-byte digest, while the stream and path forms
        // return upper-case hex.
        const QByteArray raw = CryptoOper::SHA256(input);
        QCOMPARE(raw.size(), 32);
        QCOMPARE(QString::fromLatin1(raw.toHex().toUpper()), digest);

        // The stream form starts at the current position, not at the beginning.
        QByteArray buffered = QByteArray("ignored prefix") + input;
        QBuffer stream(&buffered);
        QVERIFY(stream.open(QIODevice::ReadOnly));
        // The prefix "ignored prefix" is 14 bytes, so the stream is positioned exactly on the
        // input.
        QVERIFY(stream.seek(14));
        QCOMPARE(CryptoOper::SHA256(stream), digest);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("in.bin"));
        QVERIFY(test::WriteAll(path, input));
        QCOMPARE(CryptoOper::SHA256(path), digest);
    }

    void sha256FileAcrossChunks()
    {
        // Larger than one read chunk; checked against the openssl tool.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.bin"));
        QVERIFY(test::WriteAll(path, pseudoRandom(3 * 1048576 + 5)));
        const QByteArray tool =
            runOpenssl({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-r"), path});
        // Upper-case hex of 64 characters is expected; the tool prints lower case followed by the
        // file name, so only its first 64 characters are compared.
        const QString digest = CryptoOper::SHA256(path);
        QCOMPARE(digest.size(), 64);
        QCOMPARE(digest.toLower(), QString::fromLatin1(tool.left(64))); // the tool writes lower case
        QCOMPARE(digest, digest.toUpper());
    }

    void sha256MissingFileIsEmpty()
    {
        const QByteArray before = telvar::test::LogFileContent();
        // A missing file and an empty path both give an empty string and, unlike an unreadable
        // stream, add nothing to the log.
        QCOMPARE(CryptoOper::SHA256(m_home.filePath(QStringLiteral("no-such-file.pdf"))), QString());
        QCOMPARE(CryptoOper::SHA256(QString()), QString());
        QCOMPARE(telvar::test::LogFileContent(), before);
    }

    void sha256UnreadableStreamIsEmptyAndLogged()
    {
        QBuffer closed;
        // A never-opened buffer cannot be read; the result is empty and the read error is logged
        // with the SHA256 TStream entry.
        QCOMPARE(CryptoOper::SHA256(closed), QString());
        QVERIFY(telvar::test::LogFileContent().contains(
            "uCryptoOper                        -> SHA256 TStream : Exception EReadError "
            "error raised, with message : "));
    }

    void encryptFileDecryptsBack_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("empty file") << QByteArray();
        // The text is 39 UTF-8 bytes, which padding rounds up to 48, so the expected output size
        // is 16 + 48 = 64.
        QTest::newRow("small text") << QByteArray("Documento firmato digitalmente: \xC3\xA0\xC3\xA8\xC3\xAC\n");
        // Exactly one aligned block gets a full extra padding block: 16 + (1 + 1) * 16 = 48 bytes.
        QTest::newRow("one block exactly") << QByteArray(16, '\0');
        QTest::newRow("more than one chunk") << pseudoRandom(1048576 + 4097);
    }
    void encryptFileDecryptsBack()
    {
        QFETCH(QByteArray, input);
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in.pdf"));
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        QVERIFY(test::WriteAll(in, input));

        QString error;
        QVERIFY2(CryptoOper::Encrypt_AES256FileTelvar(in, out, kKey, &error), qPrintable(error));
        const QByteArray encrypted = test::ReadAll(out);
        // Zero block plus input, padded to whole blocks (a full block when already aligned).
        QCOMPARE(encrypted.size(), 16 + (input.size() / 16 + 1) * 16);
        // The source file must come through unchanged and the output must decrypt back to it.
        QCOMPARE(decryptWithOpenssl(dir, encrypted), input);
        QCOMPARE(test::ReadAll(in), input);

        // Same input and key: same output, and an existing destination is replaced.
        QVERIFY(CryptoOper::Encrypt_AES256FileTelvar(in, out, kKey));
        QCOMPARE(test::ReadAll(out), encrypted);
    }

    void encryptTextAppendsAtPosition()
    {
        const QString text =
            QStringLiteral("{\"Nome\":\"Mario Rossi\",\"Città\":\"Forlì\",\"SignDate\":\"%SignDate%\"}");
        QByteArray target("HEAD");
        QBuffer out(&target);
        QVERIFY(out.open(QIODevice::ReadWrite));
        QVERIFY(out.seek(4));
        QString error;
        // Encryption writes at the stream's current position, after the four bytes already there.
        QVERIFY2(CryptoOper::Encrypt_AES256StringTStringTelvar(text, out, kKey, &error), qPrintable(error));
        QVERIFY(target.startsWith("HEAD"));

        const QByteArray encrypted = target.mid(4);
        QTemporaryDir dir;
        QCOMPARE(decryptWithOpenssl(dir, encrypted), text.toUtf8());

        // The same bytes through the file form give the same output.
        const QString in = dir.filePath(QStringLiteral("text.txt"));
        const QString fileOut = dir.filePath(QStringLiteral("text.enc"));
        QVERIFY(test::WriteAll(in, text.toUtf8()));
        QVERIFY(CryptoOper::Encrypt_AES256FileTelvar(in, fileOut, kKey));
        // File and string forms must produce byte-identical output for the same UTF-8 bytes and
        // key.
        QCOMPARE(test::ReadAll(fileOut), encrypted);
    }

    void encryptWithBadKeyFailsAndKeepsDestination()
    {
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in.pdf"));
        const QString out = dir.filePath(QStringLiteral("out.pdf"));
        QVERIFY(test::WriteAll(in, "content"));
        QVERIFY(test::WriteAll(out, "previous"));
        // A 16-byte key is shorter than the 32 bytes AES-256 needs, so encryption must fail.
        const QByteArray shortKey = QByteArray::fromHex("A1B2C3D4E5F60718293A4B5C6D7E8F90");

        QString error;
        QVERIFY(!CryptoOper::Encrypt_AES256FileTelvar(in, out, shortKey, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(test::ReadAll(out), QByteArray("previous"));
        // Only the two files written above may exist, which means the failed run left no partial
        // or temporary file.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

        QByteArray target("HEAD");
        QBuffer buffer(&target);
        QVERIFY(buffer.open(QIODevice::WriteOnly | QIODevice::Append));
        QVERIFY(!CryptoOper::Encrypt_AES256StringTStringTelvar(QStringLiteral("x"), buffer, shortKey));
        // A failed stream encryption must append nothing to the buffer.
        QCOMPARE(target, QByteArray("HEAD"));

        const QByteArray log = telvar::test::LogFileContent();
        QVERIFY(log.contains("uCryptoOper                        -> Encrypt_AES256Stream : Exception ECryptoError "
                             "error raised, with message : "));
        // The key must not appear in the log in hex of either case.
        QVERIFY(!log.toUpper().contains(shortKey.toHex().toUpper()));
    }

    void encryptFileErrorsReachTheCaller_data()
    {
        QTest::addColumn<bool>("sourceMissing");
        QTest::newRow("source missing") << true;
        QTest::newRow("destination not creatable") << false;
    }
    void encryptFileErrorsReachTheCaller()
    {
        QFETCH(bool, sourceMissing);
        QTemporaryDir dir;
        const QString in = dir.filePath(sourceMissing ? QStringLiteral("missing.pdf") : QStringLiteral("in.pdf"));
        if (!sourceMissing)
            QVERIFY(test::WriteAll(in, "content"));
        // The destination's parent is a regular file, so the directory cannot be created and
        // opening the output fails.
        const QString out =
            sourceMissing ? dir.filePath(QStringLiteral("out.pdf")) : in + QStringLiteral("/not-a-folder/out.pdf");
        QString error;
        QVERIFY(!CryptoOper::Encrypt_AES256FileTelvar(in, out, kKey, &error));
        // The message names whichever path failed, the missing source or the uncreatable
        // destination.
        QVERIFY(error.contains(sourceMissing ? in : out));
        QVERIFY(!QFile::exists(out));
    }

    void encryptOntoItselfIsRefused()
    {
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in.pdf"));
        QVERIFY(test::WriteAll(in, "content"));
        // Encrypting a file onto itself is rejected and the source keeps its content.
        QVERIFY(!CryptoOper::Encrypt_AES256FileTelvar(in, in, kKey));
        QCOMPARE(test::ReadAll(in), QByteArray("content"));
    }
};

QTEST_GUILESS_MAIN(TestCryptoOper)
#include "tst_cryptooper.moc"
