// The geometry of the placement and appearance windows on the worked examples: scale and pixel
// size on two screens, drags past the edges, resize steps, the corner OK, the saved page and
// position, millimetre conversions, the size and position rules.
#include "signing/stamp/StampGeometry.h"

#include <QtTest>

#include <climits>

using namespace telvar::stamp;

class TstStampGeometry : public QObject {
    Q_OBJECT

private slots:
    void scaleAndPixelSize_data();
    void scaleAndPixelSize();
    void rectangleKeptOnThePage_data();
    void rectangleKeptOnThePage();
    void movedRectangleGivesPoints();
    void resizeSteps_data();
    void resizeSteps();
    void confirmedCoordinate();
    void savedPositionKeepsItsReference_data();
    void savedPositionKeepsItsReference();
    void millimetresAndPoints_data();
    void millimetresAndPoints();
    void pageFormats();
    void sizeRule_data();
    void sizeRule();
    void positionRule_data();
    void positionRule();
    void minimumSizeSaved();
    void telvarShownSize();
    void typingFilter_data();
    void typingFilter();
};

void TstStampGeometry::scaleAndPixelSize_data()
{
    QTest::addColumn<QSize>("page");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QSize>("pixels");
    // The expected factors are (page height + 75) / (screen height - 70) and (page width + 25) /
    // (screen width - 70), the larger one taken and 1 when neither exceeds 1: 842 + 75 = 917 over
    // 768 - 70 = 698, and 2000 + 25 = 2025 over 1024 - 70 = 954. The pixel size is the page
    // divided by it, as 842 / 1.3138 gives about 641.
    QTest::newRow("A4 on 1920x1080") << QSize(595, 842) << QSize(1920, 1080) << 1.0 << QSize(595, 842);
    QTest::newRow("A4 on 1366x768") << QSize(595, 842) << QSize(1366, 768) << 917.0 / 698.0 << QSize(453, 641);
    // Landscape A3 on 1024 x 768: both shrink factors apply, the larger (the height's) wins.
    QTest::newRow("A3 landscape on 1024x768")
        << QSize(1191, 842) << QSize(1024, 768) << 917.0 / 698.0 << QSize(907, 641);
    // A wide strip: the width decides.
    QTest::newRow("wide strip on 1024x768")
        << QSize(2000, 300) << QSize(1024, 768) << 2025.0 / 954.0 << QSize(942, 141);
    // Exactly fitting: Ceil(h + 75) equal to the available height is no shrink.
    QTest::newRow("fits exactly") << QSize(100, 935) << QSize(400, 1080) << 1.0 << QSize(100, 935);
}

void TstStampGeometry::scaleAndPixelSize()
{
    QFETCH(QSize, page);
    QFETCH(QSize, screen);
    QFETCH(double, scale);
    QFETCH(QSize, pixels);
    const float s = ScalaPagina(page.width(), page.height(), screen);
    // Compared with a tolerance, because ScalaPagina returns a float while the data hold double
    // quotients.
    QVERIFY2(qAbs(s - scale) < 1e-5, qPrintable(QString::number(s, 'f', 6)));
    QCOMPARE(PaginaInPixel(page.width(), page.height(), s), pixels);
    // The window is 25 pixels wider than the page.
    if (screen == QSize(1920, 1080))
        QCOMPARE(PaginaInPixel(page.width(), page.height(), s).width() + 25, 620);
}

void TstStampGeometry::rectangleKeptOnThePage_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("keptX");
    QTest::addColumn<double>("keptY");
    // A 100 x 50 rectangle on a 595 x 842 page; y is the lower edge counted from the top.
    QTest::newRow("inside") << 200.0 << 400.0 << 200.0 << 400.0;
    // x is held within 0..495 (595 - 100) and the lower edge y within 50..842, so the upper edge
    // never leaves the page.
    QTest::newRow("past the right edge: flush") << 560.0 << 400.0 << 495.0 << 400.0;
    QTest::newRow("past the left edge") << -30.0 << 400.0 << 0.0 << 400.0;
    QTest::newRow("past the top: upper edge on the top") << 200.0 << 20.0 << 200.0 << 50.0;
    QTest::newRow("past the bottom") << 200.0 << 900.0 << 200.0 << 842.0;
    QTest::newRow("past the corner") << 700.0 << 1000.0 << 495.0 << 842.0;
}

void TstStampGeometry::rectangleKeptOnThePage()
{
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, keptX);
    QFETCH(double, keptY);
    RettangoloPixel r{x, y, 100, 50};
    MantieniSullaPagina(r, QSize(595, 842));
    QCOMPARE(r.x, keptX);
    QCOMPARE(r.y, keptY);
}

void TstStampGeometry::movedRectangleGivesPoints()
{
    // At scale 1 the lower-left corner in points mirrors the pixel rows.
    RettangoloPixel r{100, 742, 144, 97};
    // Points count up from the bottom of the page: 842 - 742 = 100, and X is the pixel column at
    // scale 1.
    PosizionePunti p = PosizioneDaRettangolo(r, QSize(595, 842), 1.0f);
    QCOMPARE(p.X, 100);
    QCOMPARE(p.Y, 100);
    // Dragged into the lower-left corner: (0, 0), which OK turns into (1, 1).
    r = {-50, 900, 144, 97};
    // Held at x 0 with its lower edge on row 842, which maps to the point (0, 0).
    MantieniSullaPagina(r, QSize(595, 842));
    p = PosizioneDaRettangolo(r, QSize(595, 842), 1.0f);
    QCOMPARE(p.X, 0);
    QCOMPARE(p.Y, 0);
    QCOMPARE(CoordinataConfermata(p.X), 1);
    QCOMPARE(CoordinataConfermata(p.Y), 1);
    // Dragged past the top right on the small screen: flush with the right edge and the top.
    const float s = ScalaPagina(595, 842, QSize(1366, 768));
    const QSize px = PaginaInPixel(595, 842, s);
    r = RettangoloDaPunti(0, 0, 144, 97, 842, s);
    r.x = 2000;
    r.y = -10;
    MantieniSullaPagina(r, px);
    p = PosizioneDaRettangolo(r, px, s);
    QVERIFY2(qAbs(p.X + 144 - 595) <= 1, qPrintable(QString::number(p.X)));
    QVERIFY2(qAbs(p.Y + 97 - 842) <= 1, qPrintable(QString::number(p.Y)));
    // The configured position comes back as the same rectangle at scale 1.
    r = RettangoloDaPunti(451, 60, 144, 97, 842, 1.0f);
    QCOMPARE(r.x, 451.0);
    QCOMPARE(r.y, 782.0);
    QCOMPARE(r.width, 144);
    QCOMPARE(r.height, 97);
}

void TstStampGeometry::resizeSteps_data()
{
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");
    QTest::addColumn<int>("minimo");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("top");
    QTest::addColumn<QSize>("result"); // empty: nothing changes
    // Stamp 144 x 97 (ratio 1.4845), scale 1, page 595 wide.
    QTest::newRow("vertical only: no change") << 0 << 200 << 0 << 100.0 << 500.0 << QSize();
    QTest::newRow("short step ignored") << 20 << 16 << 0 << 100.0 << 500.0 << QSize(); // sqrt(36) = 6
    QTest::newRow("right grows") << 40 << 9 << 0 << 100.0 << 500.0 << QSize(144 + 10, 97 + 7);
    QTest::newRow("left shrinks") << -40 << -9 << 0 << 100.0 << 500.0 << QSize(144 - 10, 97 - 7);
    // Shrinking stops at the minimum height 80, with the width kept to the ratio: 80 x 144 / 97 is
    // about 118.8, which becomes 119.
    QTest::newRow("Telvar minimum") << -400 << 0 << 80 << 100.0 << 500.0 << QSize(119, 80);
    // From column 450 only 145 columns remain to the page width 595; the height follows as 145 x
    // 97 / 144, about 97.7, which becomes 98.
    QTest::newRow("held by the right edge") << 400 << 0 << 0 << 450.0 << 500.0 << QSize(145, 98);
    // An upper edge at 110 caps the height at 110, so the width becomes 110 x 144 / 97, about
    // 163.3, which becomes 163.
    QTest::newRow("held by the top") << 400 << 0 << 0 << 100.0 << 110.0 << QSize(163, 110);
    QTest::newRow("never below one point") << -30000 << 0 << 0 << 100.0 << 500.0 << QSize(1, 1);
}

void TstStampGeometry::resizeSteps()
{
    QFETCH(int, dx);
    QFETCH(int, dy);
    QFETCH(int, minimo);
    QFETCH(double, left);
    QFETCH(double, top);
    QFETCH(QSize, result);
    Ridimensionamento r;
    r.w = 144;
    r.h = 97;
    r.ratio = 144.0 / 97.0;
    r.minimo = minimo;
    r.left = left;
    r.top = top;
    r.pageWidth = 595;
    // A drag that changes nothing yields an empty optional, which the data mark with an empty
    // QSize.
    const auto size = Ridimensiona(r, dx, dy, 1.0f);
    if (result.isEmpty()) {
        QVERIFY(!size);
        return;
    }
    QVERIFY(size);
    QCOMPARE(*size, result);
}

void TstStampGeometry::confirmedCoordinate()
{
    // Zero is raised to 1, so a confirmed coordinate is never 0; other values pass through
    // unchanged.
    QCOMPARE(CoordinataConfermata(0), 1);
    QCOMPARE(CoordinataConfermata(1), 1);
    QCOMPARE(CoordinataConfermata(300), 300);
}

void TstStampGeometry::savedPositionKeepsItsReference_data()
{
    QTest::addColumn<int>("storedX");
    QTest::addColumn<int>("storedY");
    QTest::addColumn<int>("storedPage");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("pagePos");
    // Chosen X 400, Y 50 on page 3 of 5 of a 595 x 842 document.
    QTest::newRow("all positive") << 72 << 72 << 0 << 3 << 400 << 50 << 2;
    QTest::newRow("last page stays counted from the end") << 72 << 72 << -1 << 3 << 400 << 50 << -3;
    QTest::newRow("from the right and the top") << -100 << -60 << 0 << 5 << 400 - 595 << 50 - 842 << 4;
    QTest::newRow("zero is measured from the left") << 0 << 0 << 0 << 1 << 400 << 50 << 0;
}

void TstStampGeometry::savedPositionKeepsItsReference()
{
    QFETCH(int, storedX);
    QFETCH(int, storedY);
    QFETCH(int, storedPage);
    QFETCH(int, page);
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, pagePos);
    const ConfigurazionePosizione saved =
        PosizioneDaSalvare(400, 50, page, 5, 595, 842, {storedX, storedY, storedPage});
    QCOMPARE(saved.padesPositionX, x);
    QCOMPARE(saved.padesPositionY, y);
    QCOMPARE(saved.padesPagePos, pagePos);
}

void TstStampGeometry::millimetresAndPoints_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("mm");
    QTest::addColumn<int>("mmTyped");
    QTest::addColumn<int>("pointsStored");
    // The expected values are the exact conversions rounded up, toward plus infinity: 72 pt = 25.4
    // mm gives 26, 25 mm is about 70.9 pt and gives 71, -170 pt is about -59.97 mm and gives -59.
    // So converting back and forth can drift.
    QTest::newRow("72 pt") << 72 << 26 << 25 << 71;
    QTest::newRow("144 x 97: width") << 144 << 51 << 51 << 145;
    QTest::newRow("144 x 97: height") << 97 << 35 << 35 << 100;
    QTest::newRow("MinDimTimbro 80") << 80 << 29 << 29 << 83;
    QTest::newRow("zero") << 0 << 0 << 0 << 0;
    QTest::newRow("negative") << -170 << -59 << -60 << -170;
}

void TstStampGeometry::millimetresAndPoints()
{
    QFETCH(int, points);
    QFETCH(int, mm);
    QFETCH(int, mmTyped);
    QFETCH(int, pointsStored);
    QCOMPARE(PuntiInMm(points), mm);
    QCOMPARE(MmInPunti(mmTyped), pointsStored);
}

void TstStampGeometry::pageFormats()
{
    const auto& f = FormatiPagina();
    // Entry 0, "Free", has width INT_MAX, so no position check can fail against it; the other
    // sizes are millimetres, A4 being 210 x 297.
    QCOMPARE(QString(f[0].nome), QString("Free"));
    QCOMPARE(f[0].larghezza, INT_MAX);
    QCOMPARE(QString(f[kFormatoA4].nome), QString("A4"));
    QCOMPARE(f[kFormatoA4].larghezza, 210);
    QCOMPARE(f[kFormatoA4].altezza, 297);
    QCOMPARE(QString(f[12].nome), QString("2A0"));
    QCOMPARE(f[12].altezza, 1682);
    // With the flag set, the minimum is the given 80 points in millimetres, 29, as PuntiInMm(80)
    // gives; without it the minimum is 5 mm.
    QCOMPARE(DimensioneMinimaMm(true, 80), 29);
    QCOMPARE(DimensioneMinimaMm(false, 80), 5);
}

void TstStampGeometry::sizeRule_data()
{
    QTest::addColumn<bool>("widthGiven");
    QTest::addColumn<int>("value");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<int>("other");
    QTest::addColumn<bool>("widthFails");
    QTest::addColumn<bool>("heightFails");
    // Telvar seal, ratio 0.457, minimum 29 mm.
    QTest::newRow("width 50: height 23 too small") << true << 50 << 0.457 << 23 << false << true;
    QTest::newRow("width 70: height 32") << true << 70 << 0.457 << 32 << false << false;
    QTest::newRow("width 20: both too small") << true << 20 << 0.457 << 10 << true << true;
    QTest::newRow("height 29: width 64") << false << 29 << 0.457 << 64 << false << false;
    QTest::newRow("height 20: too small") << false << 20 << 0.457 << 44 << true << true;
}

void TstStampGeometry::sizeRule()
{
    QFETCH(bool, widthGiven);
    QFETCH(int, value);
    QFETCH(double, ratio);
    QFETCH(int, other);
    QFETCH(bool, widthFails);
    QFETCH(bool, heightFails);
    const EsitoDimensione e =
        widthGiven ? RegolaDimensioneDaLarghezza(value, ratio, 29) : RegolaDimensioneDaAltezza(value, ratio, 29);
    QCOMPARE(widthGiven ? e.height : e.width, other);
    QCOMPARE(e.widthFails, widthFails);
    QCOMPARE(e.heightFails, heightFails);
    QCOMPARE(e.ok(), !widthFails && !heightFails);
}

void TstStampGeometry::positionRule_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("stamp");
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("ok");
    // A negative X is measured from the right edge: -60 leaves 150 + 51 = 201, within 210, while
    // -40 leaves 170 + 51 = 221. A positive X must keep X + width within the page, so 159 is
    // exactly flush.
    QTest::newRow("A4 X -60, width 51") << -60 << 51 << 210 << true;
    QTest::newRow("A4 X -40, width 51") << -40 << 51 << 210 << false;
    QTest::newRow("A4 X 159, width 51: flush") << 159 << 51 << 210 << true;
    QTest::newRow("A4 X 160, width 51") << 160 << 51 << 210 << false;
    // INT_MAX is the Free format's width, and against it every position passes.
    QTest::newRow("Free accepts any position") << 999999 << 51 << INT_MAX << true;
    QTest::newRow("Free, negative") << -5 << 51 << INT_MAX << true;
}

void TstStampGeometry::positionRule()
{
    QFETCH(int, position);
    QFETCH(int, stamp);
    QFETCH(int, page);
    QFETCH(bool, ok);
    QCOMPARE(PosizioneNellaPagina(position, stamp, page), ok);
}

void TstStampGeometry::minimumSizeSaved()
{
    // Boxes 60 x 30 mm with the Telvar minimum 80 points (29 mm): 58 x 29 mm, 165 x 83 points.
    QCOMPARE(DimensioneMinimaDaSalvare(80, 60, 30), QSize(165, 83));
}

void TstStampGeometry::telvarShownSize()
{
    // 144 x 97 points are shown as 51 x 35 mm, both through PuntiInMm rounding up.
    QCOMPARE(DimensioneTelvarMostrata(144, 97, 80), QSize(51, 35));
    // A height of 60 points below the minimum 80: the height is the minimum, the width doubled.
    QCOMPARE(DimensioneTelvarMostrata(100, 60, 80), QSize(PuntiInMm(200), 29));
}

void TstStampGeometry::typingFilter_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    // FiltroIntero keeps a minus sign only as the first character and drops any other; Intero
    // gives no value for a lone minus or an empty text.
    QTest::newRow("number") << "-120"
                            << "-120";
    QTest::newRow("lone minus tolerated") << "-"
                                          << "-";
    QTest::newRow("minus typed inside") << "12-"
                                        << "12";
    QTest::newRow("double minus") << "--"
                                  << "-";
    QTest::newRow("empty") << ""
                           << "";
}

void TstStampGeometry::typingFilter()
{
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    QCOMPARE(FiltroIntero(typed), kept);
    QCOMPARE(Intero(QStringLiteral("-")).has_value(), false);
    QCOMPARE(Intero(QString()).has_value(), false);
    QCOMPARE(Intero(QStringLiteral("-3")).value_or(0), -3);
}

QTEST_GUILESS_MAIN(TstStampGeometry)
#include "tst_stamp_geometry.moc"
