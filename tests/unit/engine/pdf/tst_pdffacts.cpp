/*
 * Data-driven Qt tests for the PDF fact reader, the PDF date formatter and the JPEG header reader.
 * Each `_data` slot declares columns and rows, and QtTest runs the slot of the same name once per
 * row, reading the row back with QFETCH. `readsFixtures` checks page geometry, encryption, repair
 * need and cross-reference kind of bundled fixtures. `refusesUnreadable` checks the error code for
 * a password-protected, a non-PDF and a missing file. `pdfDate` formats one instant under three
 * time zones, and `jpegInfo` checks dimensions and the refusal of foreign or cut-short input.
 */
#include "PdfTestSupport.h"
#include "signing/engine/pdf/PdfFacts.h"
#include "signing/engine/pdf/PdfSyntax.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <ctime>

using namespace telvar::engine;
using namespace telvar::engine::pdf;
using telvar::test::FixturePdf;

class TstPdfFacts : public QObject {
    Q_OBJECT

private slots:
    void readsFixtures_data();
    void readsFixtures();
    void refusesUnreadable_data();
    void refusesUnreadable();
    void pdfDate_data();
    void pdfDate();
    void jpegInfo();
};

void TstPdfFacts::readsFixtures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("pages");
    QTest::addColumn<QList<int>>("page1"); // width, height, rotation, displayed width
    QTest::addColumn<QList<int>>("page2");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("needsRepair");
    // The xref kind is stored as an int so the enum fits a plain column; it is compared only for
    // rows that need no repair.
    QTest::addColumn<int>("xref");

    // Page 2 of classic.pdf is 595.8 x 842.4: truncated, not rounded.
    QTest::newRow("classic table") << "classic.pdf" << 2 << QList<int>{595, 842, 0, 595} << QList<int>{595, 842, 0, 595}
                                   << false << false << int(XrefKind::Table);
    QTest::newRow("xref stream, object streams")
        << "xrefstream.pdf" << 2 << QList<int>{595, 842, 0, 595} << QList<int>{595, 842, 0, 595} << false << false
        << int(XrefKind::Stream);
    QTest::newRow("linearized") << "linearized.pdf" << 2 << QList<int>{595, 842, 0, 595} << QList<int>{595, 842, 0, 595}
                                << false << false << int(XrefKind::Table);
    // Inherited /Rotate 90 and /MediaBox; page 2 overrides with /Rotate 180 and a CropBox.
    QTest::newRow("inherited rotation") << "rotated.pdf" << 2 << QList<int>{595, 842, 1, 842}
                                        << QList<int>{500, 700, 2, 500} << false << false << int(XrefKind::Table);
    // Three quarter turns is odd, so the displayed width is the height, 842; page2 stays empty
    // because the check loop stops at the single page.
    QTest::newRow("rotate 270") << "landscape.pdf" << 1 << QList<int>{595, 842, 3, 842} << QList<int>{} << false
                                << false << int(XrefKind::Table);
    QTest::newRow("form, shared annotations") << "forms.pdf" << 2 << QList<int>{595, 842, 0, 595}
                                              << QList<int>{595, 842, 0, 595} << false << false << int(XrefKind::Table);
    // A file encrypted without a user password still opens, so its facts are readable; only the
    // encryption flags differ.
    QTest::newRow("encrypted, no user password")
        << "encrypted.pdf" << 2 << QList<int>{595, 842, 0, 595} << QList<int>{595, 842, 0, 595} << true << false
        << int(XrefKind::Table);
    // For this row needsRepair is true, so the expected xref kind is never checked.
    QTest::newRow("truncated") << "truncated.pdf" << 2 << QList<int>{595, 842, 0, 595} << QList<int>{595, 842, 0, 595}
                               << false << true << int(XrefKind::Table);
}

void TstPdfFacts::readsFixtures()
{
    QFETCH(QString, file);
    QFETCH(int, pages);
    QFETCH(QList<int>, page1);
    QFETCH(QList<int>, page2);
    QFETCH(bool, encrypted);
    QFETCH(bool, needsRepair);
    QFETCH(int, xref);

    auto facts = ReadPdfFacts(FixturePdf(file).toStdString());
    // The ternary calls error() only when the read failed, so a successful result is never asked
    // for its error.
    QVERIFY2(facts.ok(), facts.ok() ? "" : facts.error().message.c_str());
    QCOMPARE(facts->pageCount(), pages);
    // Rows give at most two pages, so `i` indexes only entries that exist in this two-element
    // list.
    const QList<QList<int>> expected = {page1, page2};
    for (int i = 0; i < pages; ++i) {
        const PageFacts& p = facts->pages[static_cast<std::size_t>(i)];
        QCOMPARE((QList<int>{p.width, p.height, p.rotation, p.displayedWidth()}), expected[i]);
    }
    QCOMPARE(facts->encrypted, encrypted);
    // Permissions are -1 exactly when the file is unencrypted, so this checks both directions of
    // that link.
    QCOMPARE(facts->permissions != -1, encrypted);
    QCOMPARE(facts->unrestricted(), !encrypted);
    QCOMPARE(facts->needsRepair, needsRepair);
    // The last xref kind is read only from an intact file, so it is checked only when no repair is
    // needed.
    if (!needsRepair)
        QCOMPARE(int(facts->lastXref), xref);
    QCOMPARE(facts->signatureCount, 0);
}

void TstPdfFacts::refusesUnreadable_data()
{
    QTest::addColumn<QString>("content"); // empty: the password fixture
    QTest::addColumn<int>("code");
    // An empty content keeps the path on the password fixture; reading a file that needs a user
    // password fails with NotSupported.
    QTest::newRow("user password") << QString() << int(ErrorCode::NotSupported);
    QTest::newRow("not a PDF") << "hello, world\n" << int(ErrorCode::InvalidInput);
    QTest::newRow("missing") << "<missing>" << int(ErrorCode::Io);
}

void TstPdfFacts::refusesUnreadable()
{
    QFETCH(QString, content);
    QFETCH(int, code);
    QTemporaryDir dir;
    QString path = FixturePdf("password.pdf");
    if (content == "<missing>") {
        // Nothing is written here, so the file does not exist and the read must fail with an I/O
        // error.
        path = dir.filePath("missing.pdf");
    } else if (!content.isEmpty()) {
        path = dir.filePath("text.pdf");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The QFile closes and flushes when it leaves this block, which happens before
        // ReadPdfFacts opens the path.
        f.write(content.toUtf8());
    }
    auto facts = ReadPdfFacts(path.toStdString());
    QVERIFY(!facts.ok());
    QCOMPARE(int(facts.error().code), code);
}

void TstPdfFacts::pdfDate_data()
{
    QTest::addColumn<QByteArray>("tz");
    QTest::addColumn<QString>("expected");
    // 2026-12-12 22:10:08 UTC
    QTest::newRow("UTC") << QByteArray("UTC0") << "D:20261212221008Z";
    // A POSIX zone string counts west as positive, so CET-1 is one hour east: 22:10 UTC becomes
    // 23:10 with offset +01'00'.
    QTest::newRow("one hour east") << QByteArray("CET-1") << "D:20261212231008+01'00'";
    // NST3:30 is three and a half hours west, so 22:10 UTC becomes 18:40 with offset -03'30'.
    QTest::newRow("west, with minutes") << QByteArray("NST3:30") << "D:20261212184008-03'30'";
}

void TstPdfFacts::pdfDate()
{
    QFETCH(QByteArray, tz);
    QFETCH(QString, expected);
    // TZ is saved so it can be restored; tzset makes the C library re-read the variable both
    // before and after the call.
    const QByteArray old = qgetenv("TZ");
    qputenv("TZ", tz);
    tzset();
    const std::string date = PdfDate(std::time_t{1797113408});
    // TZ is restored before QCOMPARE, because a failing compare returns at once and would leave
    // the zone set for later tests.
    qputenv("TZ", old);
    tzset();
    QCOMPARE(QString::fromStdString(date), expected);
}

void TstPdfFacts::jpegInfo()
{
    // The helper builds a 123 by 45 colour JPEG, so three components are expected.
    const QByteArray jpeg = telvar::test::TwoColourJpeg(123, 45, Qt::red, Qt::blue);
    auto info = ReadJpegInfo(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.constData()), jpeg.size()));
    QVERIFY(info.ok());
    QCOMPARE(info->width, 123);
    QCOMPARE(info->height, 45);
    QCOMPARE(info->components, 3);

    const QByteArray png = "\x89PNG\r\n\x1a\n0000";
    // A buffer that is not a JPEG must be refused.
    QVERIFY(!ReadJpegInfo(std::span(reinterpret_cast<const std::uint8_t*>(png.constData()), png.size())).ok());
    // A JPEG cut before its frame header.
    QVERIFY(!ReadJpegInfo(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.constData()), 20)).ok());
}

QTEST_GUILESS_MAIN(TstPdfFacts)
#include "tst_pdffacts.moc"
