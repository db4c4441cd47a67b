// The seal in use is replaced only by a readable picture, and a failure at any step leaves the
// seal as it was, with nothing half-written beside it.
#include "PermissionChecks.h"
#include "signing/stamp/SealFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace telvar::stamp;

namespace {

// Encodes a solid 40 x 20 picture of one colour in the given Qt image format, so a test can hand
// over real PNG or JPEG bytes, or cut them short.
QByteArray Picture(const char* format, QColor colour)
{
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A failing QVERIFY here returns only from this helper, but QtTest still records the failure
// against the running test.
void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A missing or unreadable file reads as an empty array, so comparing it with real bytes fails
// rather than throwing.
QByteArray Read(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TstSealFile : public QObject {
    Q_OBJECT

private slots:
    void refusedReplacementKeepsTheSeal_data();
    void refusedReplacementKeepsTheSeal();
    void unwritableFolderKeepsTheSeal();
    void pictureReplacesTheSealWhateverItsFormat();
    void missingSealComesFromTheDefault();
};

void TstSealFile::refusedReplacementKeepsTheSeal_data()
{
    QTest::addColumn<QByteArray>("source"); // empty: no such file
    QTest::newRow("no such file") << QByteArray();
    QTest::newRow("text named .png") << QByteArray("not a picture");
    // The first 30 bytes of a real PNG still begin like a PNG, so refusing this row needs more
    // than a look at the first bytes or the .png name.
    QTest::newRow("truncated PNG") << Picture("PNG", Qt::red).left(30);
}

void TstSealFile::refusedReplacementKeepsTheSeal()
{
    QFETCH(QByteArray, source);
    QTemporaryDir dir;
    const QString seal = dir.filePath("PAdESSeal.png");
    const QByteArray original = Picture("PNG", Qt::blue);
    Write(seal, original);
    const QString chosen = dir.filePath("chosen.png");
    if (!source.isEmpty())
        Write(chosen, source);
    QString error;
    QVERIFY(!SostituisciSigillo(chosen, seal, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(Read(seal), original);
    const QStringList left = QDir(dir.path()).entryList(QDir::Files);
    // Only the seal remains, plus the chosen file when one was written (1 or 2 files), so no
    // temporary copy is left behind.
    QCOMPARE(left.size(), source.isEmpty() ? 1 : 2);
}

void TstSealFile::unwritableFolderKeepsTheSeal()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("data");
    QVERIFY(QDir().mkpath(folder));
    const QString seal = folder + "/TelvarSeal.png";
    const QByteArray original = Picture("PNG", Qt::blue);
    Write(seal, original);
    const QString chosen = dir.filePath("logo.jpg");
    Write(chosen, Picture("JPEG", Qt::green));
    // Mode 0500 leaves the folder readable and searchable but not writable, so no file can be
    // created or renamed in it, while the seal file's own mode is not changed.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0500) == 0);
    bool replaced = true;
    // Write permission is given back right after the call and before any check that could end the
    // test, so the temporary directory can still be removed.
    QVERIFY(telvar::test::WithPermissionChecks([&] { replaced = SostituisciSigillo(chosen, seal); }));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    QVERIFY(!replaced);
    QCOMPARE(Read(seal), original);
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"TelvarSeal.png"});
}

void TstSealFile::pictureReplacesTheSealWhateverItsFormat()
{
    QTemporaryDir dir;
    const QString seal = dir.filePath("TelvarSeal.png");
    Write(seal, Picture("PNG", Qt::blue));
    const QString chosen = dir.filePath("logo.jpg");
    const QByteArray jpeg = Picture("JPEG", Qt::green);
    Write(chosen, jpeg);
    QString error;
    QVERIFY2(SostituisciSigillo(chosen, seal, &error), qPrintable(error));
    // The JPEG bytes are copied unchanged into the file named .png, with no conversion; the size
    // check shows they still decode as the 40 x 20 picture.
    QCOMPARE(Read(seal), jpeg);
    QCOMPARE(QImage(seal).size(), QSize(40, 20));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
}

void TstSealFile::missingSealComesFromTheDefault()
{
    QTemporaryDir dir;
    const QString seal = dir.filePath(NomeSigillo(false));
    const QString fallback = dir.filePath(NomeSigilloDefault(false));
    QCOMPARE(NomeSigillo(true), QString("TelvarSeal.png"));
    QCOMPARE(NomeSigilloDefault(true), QString("telvarSealDefaut.png"));
    Write(fallback, Picture("PNG", Qt::gray));
    // With no seal present, AssicuraSigillo creates it as a byte-for-byte copy of the fallback and
    // reports success.
    QVERIFY(AssicuraSigillo(seal, fallback));
    QCOMPARE(Read(seal), Read(fallback));
    // An existing seal is left alone.
    Write(seal, Picture("PNG", Qt::blue));
    const QByteArray own = Read(seal);
    QVERIFY(AssicuraSigillo(seal, fallback));
    QCOMPARE(Read(seal), own);
}

QTEST_GUILESS_MAIN(TstSealFile)
#include "tst_seal_file.moc"
