// The page renderer agrees with the reader on sizes and with an independent renderer (pdftoppm) on
// where the page's marks land, including on rotated pages and cropped pages.

#include "TestTools.h"
#include "signing/stamp/TFPdf.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace telvar;

namespace {

// Builds the path by plain concatenation, so with TELVAR_TEST_SOURCE_DIR unset the name resolves
// under "/tests/fixtures/pdf/" from the filesystem root and Open fails; the test is not skipped.
QString Fixture(const QString& name)
{
    return qEnvironmentVariable("TELVAR_TEST_SOURCE_DIR") + QStringLiteral("/tests/fixtures/pdf/") + name;
}

// The bounding box of the dark pixels of a page picture.
QRect DarkArea(const QImage& image)
{
    // A default QRect is null, and OR-ing a null rect with a pixel gives that pixel, so the first
    // dark pixel starts the box; a picture with no dark pixels returns an empty rect.
    QRect area;
    // Converting to RGB32 lets qGray read every source format the same way, and 128 splits the
    // gray levels at their midpoint.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x)
            if (qGray(rgb.pixel(x, y)) < 128)
                area |= QRect(x, y, 1, 1);
    return area;
}

// The page as pdftoppm draws it at 72 dots per inch, cropped as a viewer shows it.
QImage ReferenceRendering(const QString& pdf, int page, const QString& folder)
{
    const QString prefix = folder + QStringLiteral("/ref");
    // Pages here count from zero while pdftoppm's -f and -l count from one, so page 0 becomes "-f
    // 1 -l 1"; -singlefile writes exactly prefix.png with no page-number suffix, and -cropbox
    // draws the crop box instead of the media box.
    telvar::test::RunTool(QStringLiteral("pdftoppm"),
                          {QStringLiteral("-cropbox"), QStringLiteral("-r"), QStringLiteral("72"),
                           QStringLiteral("-png"), QStringLiteral("-singlefile"), QStringLiteral("-f"),
                           QString::number(page + 1), QStringLiteral("-l"), QString::number(page + 1), pdf, prefix});
    // If pdftoppm did not run or wrote nothing, the file is absent and the image is null, which
    // pagesAsShown checks before comparing.
    return QImage(prefix + QStringLiteral(".png"));
}

} // namespace

class TstTFPdf : public QObject {
    Q_OBJECT
private slots:
    void pagesAsShown_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("page");
        QTest::addColumn<QSize>("size");
        // Rotation counts quarter turns and size is the page as displayed, so the quarter-turned
        // row expects 842 by 595, the portrait sides swapped, while a half turn keeps 500 by 700.
        QTest::addColumn<int>("rotation");
        QTest::newRow("classic") << "classic.pdf" << 0 << QSize(595, 842) << 0;
        QTest::newRow("inherited quarter turn") << "rotated.pdf" << 0 << QSize(842, 595) << 1;
        QTest::newRow("half turn, cropped") << "rotated.pdf" << 1 << QSize(500, 700) << 2;
        QTest::newRow("xref stream") << "xrefstream.pdf" << 0 << QSize(595, 842) << 0;
        QTest::newRow("linearized") << "linearized.pdf" << 0 << QSize(595, 842) << 0;
    }
    void pagesAsShown()
    {
        QFETCH(QString, file);
        QFETCH(int, page);
        QFETCH(QSize, size);
        QFETCH(int, rotation);
        TFPdf pdf;
        QString error;
        QVERIFY2(pdf.Open(Fixture(file), &error), qPrintable(error));
        QCOMPARE(pdf.PageSize(page), size);
        QCOMPARE(pdf.PageRotation(page), rotation);

        const QImage rendered = pdf.RenderPage(page, 72);
        // At 72 dots per inch one pixel is one point, so the picture should match PageSize; one
        // pixel of slack allows for rounding of fractional page boxes.
        QVERIFY(qAbs(rendered.width() - size.width()) <= 1 && qAbs(rendered.height() - size.height()) <= 1);
        QTemporaryDir work;
        const QImage reference = ReferenceRendering(Fixture(file), page, work.path());
        QVERIFY(!reference.isNull());
        const QRect ours = DarkArea(rendered);
        const QRect theirs = DarkArea(reference);
        QVERIFY2(!theirs.isEmpty(), "the fixture page has marks");
        // Only the centres of the two dark boxes are compared, within 2 pixels, since anti-aliased
        // edges can grow or shrink a box by a pixel; a rotation or crop offset shows up as a
        // shifted centre, and the message prints both boxes.
        QVERIFY2(qAbs(ours.center().x() - theirs.center().x()) <= 2 &&
                     qAbs(ours.center().y() - theirs.center().y()) <= 2,
                 qPrintable(QStringLiteral("ours %1,%2 %3x%4, pdftoppm %5,%6 %7x%8")
                                .arg(ours.x())
                                .arg(ours.y())
                                .arg(ours.width())
                                .arg(ours.height())
                                .arg(theirs.x())
                                .arg(theirs.y())
                                .arg(theirs.width())
                                .arg(theirs.height())));
    }

    void refusedFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("password") << "password.pdf";
        QTest::newRow("missing") << "missing.pdf";
    }
    void refusedFiles()
    {
        QFETCH(QString, file);
        TFPdf pdf;
        QString error;
        // A refused file must leave an error text, an inactive object, and a null image from
        // RenderPage instead of a drawn page.
        QVERIFY(!pdf.Open(Fixture(file), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!pdf.Active());
        QVERIFY(pdf.RenderPage(0, 72).isNull());
    }

    void badPageGivesNothing()
    {
        TFPdf pdf;
        QVERIFY(pdf.Open(Fixture(QStringLiteral("classic.pdf"))));
        // PageCount is one past the last zero-based page, so it is the smallest index out of
        // range; -1 checks the other end and must give an empty size.
        QVERIFY(pdf.RenderPage(pdf.PageCount(), 72).isNull());
        QVERIFY(pdf.PageSize(-1).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstTFPdf)
#include "tst_tfpdf.moc"
