// telvarsign-cli with a visible PAdES stamp on a copy of the SoftHSM FIRMA token: pdfsig must accept
// every output, and the rendered page must show the stamp in its rectangle and nothing else changed.

#include "HsmFixture.h"
#include "PdfTestSupport.h"
#include "TestTools.h"
#include "foundation/DataFolder.h"
#include "foundation/uGestioneIniFile.h"
#include "foundation/uGlobalDefinitions.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace telvar;
using telvar::test::FixturePdf;
using telvar::test::ReadAll;
using telvar::test::RenderPage;
using telvar::test::RunTool;
using telvar::test::ToolResult;

namespace {

// Runs the program named by TELVAR_CLI with one line on standard input, which the --pin-stdin
// option from signArgs reads as the token PIN.
ToolResult Cli(const QStringList& args)
{
    return RunTool(qEnvironmentVariable("TELVAR_CLI"), args, {.input = "12345678\n"});
}

// A pixel counts as changed only when some channel moves by more than 24: 100,100,100 against
// 120,100,100 is no change, against 130,100,100 it is one.
bool Differs(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) > 24 || std::abs(qGreen(a) - qGreen(b)) > 24 ||
           std::abs(qBlue(a) - qBlue(b)) > 24;
}

} // namespace

class TstCliPades : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void visibleStamp_data();
    void visibleStamp();
    void stampThatCannotBePlaced_data();
    void stampThatCannotBePlaced();

private:
    // The fixed part of every signing call here: PAdES through the copied token's PKCS#11 module,
    // PIN from standard input; callers append the stamp option and the input file.
    QStringList signArgs(const test::HsmTokens& hsm)
    {
        return {"sign", "--format", "pades", "--module", hsm.module, "--pin-stdin"};
    }
};

void TstCliPades::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("TELVAR_CLI")).isExecutable(), "TELVAR_CLI is not set");
    // The configured position, as the program would have saved it: last page, 100 points from the
    // right edge for a stamp 300 points wide (so X = width - 300), 60 points up.
    QVERIFY(EnsureDataFolder());
    // Defaults are set first so the saved configuration is complete; only the stamp fields below
    // are overridden, and page position -1 goes with the "configured position" row, which expects
    // the last page.
    SetFirstRunValues(GV);
    GV.PadesPagePos = -1;
    GV.PadesPositionX = -100;
    GV.PadesPositionY = 60;
    GV.PadesDimensionX = 300;
    GV.PadesDimensionY = 150;
    QVERIFY(SaveConfiguration(GV).ok());
}

void TstCliPades::visibleStamp_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QStringList>("option");
    QTest::addColumn<int>("page");
    QTest::addColumn<QRect>("rect"); // points from the lower-left corner of the page as shown; height -1: from the seal
    // Only --visible is given, so placement comes from the configuration saved in initTestCase;
    // page -1 and x -300 are resolved in visibleStamp against the page count and the rendered
    // width.
    QTest::newRow("configured position") << "classic.pdf" << QStringList{"--visible"} << -1 << QRect(-300, 60, 300, -1);
    // The stamp is given as page:x:y:width:height, the same numbers as the expected rectangle.
    QTest::newRow("given rectangle") << "classic.pdf" << QStringList{"--stamp", "1:50:100:240:120"} << 1
                                     << QRect(50, 100, 240, 120);
    QTest::newRow("given on a turned page")
        << "rotated.pdf" << QStringList{"--stamp=1:500:300:200:100"} << 1 << QRect(500, 300, 200, 100);
}

void TstCliPades::visibleStamp()
{
    QFETCH(QString, fixture);
    QFETCH(QStringList, option);
    QFETCH(int, page);
    QFETCH(QRect, rect);
    QTemporaryDir dir;
    const auto hsm = test::CopyHsmTokens(dir.path(), "FIRMA");
    QVERIFY2(hsm.ok(), qPrintable(hsm.error));
    const QString input = dir.filePath(fixture);
    QVERIFY(QFile::copy(FixturePdf(fixture), input));
    const QByteArray original = ReadAll(input);

    const ToolResult run = Cli(signArgs(hsm) << option << input);
    QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
    // The signed copy sits beside the input, named from the base name plus _Signed.pdf:
    // rotated.pdf becomes rotated_Signed.pdf.
    const QString output = dir.filePath(QFileInfo(fixture).completeBaseName() + "_Signed.pdf");
    QCOMPARE(run.out(), "OK " + input + " -> " + output + "\n");
    QCOMPARE(ReadAll(input), original);

    QString error;
    // The NSS database trusts the copied token's CA, so pdfsig can report the signature as
    // trusted.
    const QString nss = test::CreateNssDatabase(dir.filePath("nss"), hsm.ca(), &error);
    QVERIFY2(!nss.isEmpty(), qPrintable(error));
    const auto report = test::RunPdfsig(nss, output);
    // Exactly one signature, valid, trusted and covering the whole document.
    QVERIFY2(report.valid == 1 && report.trusted == 1 && report.totalDocument == 1, qPrintable(report.text));
    QString check;
    QVERIFY2(test::QpdfCheckClean(output, &check), qPrintable(check));

    // Rendered before and after: the stamp fills its rectangle and nothing else on the page changes.
    const QString pages = RunTool("pdfinfo", {input}).out();
    // Page count from the "Pages:" line pdfinfo prints for the unsigned input; a row's page -1
    // becomes this last page.
    const int pageCount = QRegularExpression(R"(Pages:\s+(\d+))").match(pages).captured(1).toInt();
    if (page < 0)
        page = pageCount;
    // The before image is rendered into its own subfolder, apart from the output's render in dir
    // itself.
    QDir().mkpath(dir.filePath("before"));
    const QImage before = RenderPage(input, page, dir.filePath("before"));
    const QImage after = RenderPage(output, page, dir.path());
    QVERIFY(!before.isNull());
    QCOMPARE(after.size(), before.size());
    // A negative x counts from the right edge: -300 on a render 612 wide gives 312. Pixels and
    // points are treated as the same unit throughout.
    if (rect.x() < 0)
        rect.moveLeft(after.width() + rect.x());
    if (rect.height() < 0)
        rect.setHeight(300 * 689 / 600); // the PAdES seal is 261 x 300, composed at 600 x 689
    // Flips from the PDF origin at the lower left to image rows counted from the top: on a page
    // 792 high, y 100 and height 120 give top row 792 - 100 - 120 = 572.
    const QRect shown(rect.x(), after.height() - rect.y() - rect.height(), rect.width(), rect.height());

    int changedInside = 0;
    int darkInside = 0;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x) {
            const bool changed = Differs(before.pixel(x, y), after.pixel(x, y));
            if (shown.contains(x, y)) {
                changedInside += changed;
                darkInside += qGray(after.pixel(x, y)) < 96;
            } else if (!shown.adjusted(-2, -2, 2, 2).contains(x, y)) {
                QVERIFY2(!changed, qPrintable(QString("pixel %1,%2 changed outside %3,%4 %5x%6")
                                                  .arg(x)
                                                  .arg(y)
                                                  .arg(shown.x())
                                                  .arg(shown.y())
                                                  .arg(shown.width())
                                                  .arg(shown.height())));
            }
        }
    // The seal covers the rectangle and the certificate's lines are written in black on it.
    QVERIFY2(changedInside > shown.width() * shown.height() / 10, qPrintable(QString::number(changedInside)));
    QVERIFY2(darkInside > 50, qPrintable(QString::number(darkInside)));
}

void TstCliPades::stampThatCannotBePlaced_data()
{
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QString>("reason");
    // Page 9 lies past the end of classic.pdf.
    QTest::newRow("page beyond the last") << "9:10:10:100:50"
                                          << "there is no page 9";
    // x 500 plus width 200 reaches 700 points, past what the expected message accepts on page 1.
    QTest::newRow("outside the page") << "1:500:10:200:50"
                                      << "does not fit on page 1";
}

void TstCliPades::stampThatCannotBePlaced()
{
    QFETCH(QString, stamp);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const auto hsm = test::CopyHsmTokens(dir.path(), "FIRMA");
    QVERIFY2(hsm.ok(), qPrintable(hsm.error));
    const QString input = dir.filePath("classic.pdf");
    QVERIFY(QFile::copy(FixturePdf("classic.pdf"), input));
    const ToolResult run = Cli(signArgs(hsm) << "--stamp" << stamp << input);
    // Exit 1 and a FAIL line for the input with the reason, and no signed copy may be left.
    QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
    QVERIFY2(run.out().startsWith("FAIL " + input + ": ") && run.out().contains(reason), qPrintable(run.describe()));
    QVERIFY(!QFileInfo::exists(dir.filePath("classic_Signed.pdf")));
}

QTEST_MAIN(TstCliPades)
#include "tst_cli_pades.moc"
