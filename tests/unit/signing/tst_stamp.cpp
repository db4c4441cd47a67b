/*
 * Checks how stamp pictures are built: the text layout from GeometriaTesto, the whole pictures
 * that TStampComposer::CostruisciEvidenzaGrafica writes, and the helpers for QR text, QR pictures,
 * pixel matrices, rotation and signing dates. Before each test, init writes plain light grey seals
 * into the data folder, so any dark pixel on a stamp is text or QR code, and DarkBox finds that
 * ink. A picture is checked by reading it back: the QR code is decoded, and the box of its dark
 * pixels is compared with the rectangles GeometriaTesto returns for the same sizes. Failures the
 * code raises are caught as EStampError and compared by message.
 */
#include "QrDecode.h"
#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/uGlobalDefinitions.h"
#include "signing/stamp/uCostruisciEvidenzaGraficaFirma.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

using telvar::test::DecodeQr;

using namespace telvar;

namespace {

// Grey 200 has qGray 200, far above the threshold of 100 in IsDark, so the seal itself never
// counts as ink.
const QColor kSealGrey(200, 200, 200);

// Our own seal: a plain light grey picture, so that anything dark on a stamp is text or QR code.
void WriteSeal(const QString& name, int width, int height)
{
    // DataFilePath puts the picture where the stamp code looks for it by name; qrCodeTooLarge
    // changes the stamp's size only by rewriting this file.
    QImage seal(width, height, QImage::Format_ARGB32);
    seal.fill(kSealGrey);
    QVERIFY(seal.save(DataFilePath(name)));
}

bool IsDark(QRgb c)
{
    // qGray weighs red, green and blue into one value; below 100 out of 255 counts as dark, so
    // pale anti-aliased edges are not counted.
    return qGray(c) < 100;
}

// Bounding box of the dark pixels inside `area`.
QRect DarkBox(const QImage& img, const QRect& area)
{
    // Starts as a null rectangle, and each dark pixel is united in, so the result stays null
    // (isEmpty) when the area has no ink; the scan is clipped to the image, so area may reach past
    // it.
    QRect box;
    const QRect r = area.intersected(img.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            if (IsDark(img.pixel(x, y)))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

TContestoTimbro Context()
{
    // The input path comes back in the abort message of formCancelledAbortsTheFile, and the
    // certificate fields are the ones the certificate mode turns into the labelled lines of
    // AllLines.
    TContestoTimbro c;
    c.inputFile = QStringLiteral("/tmp/Contratto firmato.pdf");
    c.disclaimer = QStringLiteral("Copia conforme");
    c.now = QDateTime(QDate(2026, 12, 12), QTime(23, 10, 8));
    c.certificato = {QStringLiteral("ROSSI MARIO"), QStringLiteral("RSSMRA80A01H501U"), QStringLiteral("Dott."),
                     QStringLiteral("Ombrix"), QStringLiteral("IT")};
    return c;
}

TDatiFirmatario AllLines()
{
    // The five signer lines as the certificate mode labels them; GeometriaTesto stacks them from
    // the bottom up, Country lowest and CommonName on top.
    TDatiFirmatario d;
    d.CommonName = "Firmato da: ROSSI MARIO";
    d.CodiceFiscale = "CF: RSSMRA80A01H501U";
    d.Title = "Titolo: Dott.";
    d.Organization = "Azienda: Ombrix";
    d.Country = "Stato: IT";
    return d;
}

} // namespace

class TstStamp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void geometryOfTheWorkedExample();
    void geometryBesideALeftQrCode();
    void noTextRectanglesOverlap_data();
    void noTextRectanglesOverlap();
    void longDisclaimerFitsTheStamp();
    void emptyLinesTakeNoRoom();
    void telvarStampLayouts_data();
    void telvarStampLayouts();
    void textLinesLandInTheirRectangles();
    void qrCodeTooLarge();
    void padesStampHasNoQrCode();
    void dataModes_data();
    void dataModes();
    void formCancelledAbortsTheFile();
    void formLinesKeptWithThePlacement();
    void dataModeFromConfiguration_data();
    void dataModeFromConfiguration();
    void mergeErrors_data();
    void mergeErrors();
    void matrixSizeErrors_data();
    void matrixSizeErrors();
    void rotation_data();
    void rotation();
    void qrText();
    void qrTextOfAnUnreadableFile();
    void qrPicture();
    void dateFormats();
    void dateZoneFollowsDaylightSaving_data();
    void dateZoneFollowsDaylightSaving();

private:
    // Shared by every test of this object; each test writes its stamp under its own file name.
    QTemporaryDir m_dir;
    std::unique_ptr<TStampComposer> m_composer; // a fresh one per test, as a batch has
};

void TstStamp::initTestCase()
{
    // The data folder must exist before init writes the seals into it.
    QVERIFY(EnsureDataFolder());
    DeploymentSettings d;
    d.webPortalHost = QStringLiteral("verifica.example.test");
    // This host starts every QR text that CostrisciDatiPerQR_Code builds, as qrText checks.
    SetDeployment(d);
}

void TstStamp::init()
{
    // Rewritten before every test because qrCodeTooLarge replaces TelvarSeal.png with a taller
    // one; 617 x 282 scales to 600 x 274 and 261 x 300 to 600 x 689.
    WriteSeal(QStringLiteral("TelvarSeal.png"), 617, 282);
    WriteSeal(QStringLiteral("PAdESSeal.png"), 261, 300);
    // The composer keeps signer lines between calls (formLinesKeptWithThePlacement relies on
    // this), so a fresh one stops a test from seeing another test's lines.
    m_composer = std::make_unique<TStampComposer>();
}

void TstStamp::geometryOfTheWorkedExample()
{
    // For a stamp 600 x 274 with text from column 5, the base size is 274 / 18 = 15 by integer
    // division, the date gets 0.9 x 15 = 13.5 and the disclaimer 0.7 x 15 = 10.5.
    const TGeometriaTesto g = GeometriaTesto(600, 274, 5, AllLines(), "disclaimer", "Firmato il: x");
    QCOMPARE(g.baseSize, 15);
    QCOMPARE(g.disclaimer.fontSize, 10.5);
    QCOMPARE(g.disclaimer.rect, QRectF(5, 253.6, 590, 12));
    QVERIFY(g.disclaimer.flushRight);
    QCOMPARE(g.date.fontSize, 13.5);
    // The date sits on top of the lines, no longer across the two upper ones.
    QCOMPARE(g.date.rect, QRectF(95, 140, 505, 16));
    QVERIFY(!g.date.flushRight);
    QCOMPARE(int(g.lines.size()), 5);
    // The lines climb in steps of 18, the AltezzaRiga of size 15, from Country at 228 to
    // CommonName at 156, which alone is bold; the 16-high date box ends where CommonName starts
    // (140 + 16 = 156).
    const double tops[] = {228, 210, 192, 174, 156};
    const QString texts[] = {"Stato: IT", "Azienda: Ombrix", "Titolo: Dott.", "CF: RSSMRA80A01H501U",
                             "Firmato da: ROSSI MARIO"};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(g.lines[i].rect, QRectF(5, tops[i], 595, 18));
        QCOMPARE(g.lines[i].fontSize, 15.0);
        QCOMPARE(g.lines[i].text, texts[i]);
        QCOMPARE(g.lines[i].bold, i == 4);
        QCOMPARE(AltezzaRiga(g.lines[i].fontSize), 18);
    }
}

void TstStamp::geometryBesideALeftQrCode()
{
    // QR code inside at the left: L = 5 + 20 + 234, 341 pixels of text width.
    const TGeometriaTesto g = GeometriaTesto(600, 274, 259, AllLines(), "d", "x");
    QCOMPARE(g.lines.back().rect, QRectF(259, 156, 341, 18));
    // The date starts 90 columns right of the text's left edge in both layouts (5 + 90 = 95, 259 +
    // 90 = 349) and runs to the right edge, so it is 600 - 349 = 251 wide; the disclaimer keeps
    // the full 590 whatever the QR side.
    QCOMPARE(g.date.rect, QRectF(349, 140, 251, 16));
    QCOMPARE(g.disclaimer.rect, QRectF(5, 253.6, 590, 12));
    // At the right, the lines end 5 pixels before the QR code (column 346).
    const TGeometriaTesto r = GeometriaTesto(600, 274, 5, AllLines(), "d", "x", 341);
    // A right limit of 341 narrows the lines to 341 - 5 = 336 and the date to 341 - 95 = 246.
    QCOMPARE(r.lines.back().rect, QRectF(5, 156, 336, 18));
    QCOMPARE(r.date.rect, QRectF(95, 140, 246, 16));
}

// For the built-in seals and a user's own of any ratio, in every layout that writes text: no two
// text rectangles overlap, none leaves the stamp, and none covers the QR code.
void TstStamp::noTextRectanglesOverlap_data()
{
    QTest::addColumn<int>("sealWidth");
    QTest::addColumn<int>("sealHeight");
    QTest::addColumn<int>("tipoFirma");
    QTest::addColumn<int>("posQr");
    QTest::newRow("Telvar seal, QR right") << 617 << 282 << 1 << 0;
    QTest::newRow("Telvar seal, QR left") << 617 << 282 << 1 << 1;
    QTest::newRow("PAdES seal") << 261 << 300 << 2 << 0;
    QTest::newRow("own seal, wide") << 1200 << 100 << 2 << 0;
    QTest::newRow("own seal, very wide, QR right") << 2000 << 300 << 1 << 0;
    QTest::newRow("own seal, wide, QR left") << 1000 << 300 << 1 << 1;
    QTest::newRow("own seal, tall") << 300 << 1200 << 2 << 0;
    QTest::newRow("own seal, a strip") << 600 << 40 << 2 << 0;
}

void TstStamp::noTextRectanglesOverlap()
{
    QFETCH(int, sealWidth);
    QFETCH(int, sealHeight);
    QFETCH(int, tipoFirma);
    QFETCH(int, posQr);
    // The seal scaled to 600 wide, with the height truncated: 617 x 282 gives 274, 2000 x 300
    // gives 90, 600 x 40 stays 40.
    const int H = int(600.0 * sealHeight / sealWidth);
    int left = 5;
    int right = -1;
    QRectF qr;
    // Type 1 carries a square QR code of side H - 40 with a 20-pixel margin; for the Telvar seal
    // that is 234, at column 346 on the right (text ends at 341) or at 20 on the left (text starts
    // at 5 + 20 + 234 = 259).
    if (tipoFirma == 1) {
        const int q = H - 40;
        const int X = posQr == 0 ? 600 - q - 20 : 20;
        // Guards the data: X = 580 - q, so a QR side over 578 would push the code past the stamp's
        // left edge.
        QVERIFY(X >= 2);
        qr = QRectF(X, 20, q, q);
        if (posQr == 1)
            left = 5 + X + q;
        else
            right = X - 5;
    }
    const TGeometriaTesto g =
        GeometriaTesto(600, H, left, AllLines(), tipoFirma == 1 ? "Copia conforme" : "", "Firmato il: x", right);
    QCOMPARE(int(g.lines.size()), 5);
    // The date first, then the lines, then, for type 1 only, the disclaimer last; the loop spots
    // the disclaimer by that last place.
    QList<TLineaTimbro> all{g.date};
    all.append(QList<TLineaTimbro>(g.lines.begin(), g.lines.end()));
    if (tipoFirma == 1)
        all.append(g.disclaimer);
    const QRectF stamp(0, 0, 600, H);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QRectF a = all[i].rect;
        QVERIFY2(a.height() > 0 && stamp.contains(a), qPrintable(all[i].text));
        // Text of a size needs a rectangle at least that high.
        QVERIFY2(a.height() >= AltezzaRiga(all[i].fontSize), qPrintable(all[i].text));
        if (&all[i] != &all.last() || tipoFirma != 1) // the disclaimer runs under the QR code's margin
            QVERIFY2(!a.intersects(qr), qPrintable(all[i].text));
        for (qsizetype j = i + 1; j < all.size(); ++j)
            QVERIFY2(!a.intersects(all[j].rect), qPrintable(all[i].text + " / " + all[j].text));
    }
    // The sizes stay those of the lines' roles.
    QCOMPARE(g.date.fontSize, 0.9 * (H / 18));
    QCOMPARE(g.lines[0].fontSize, double(H / 18));
}

void TstStamp::emptyLinesTakeNoRoom()
{
    TDatiFirmatario d = AllLines();
    d.Title.clear();
    d.Organization.clear();
    // With Title and Organization empty, the three remaining lines close up from the bottom at
    // 228, 210 and 192 and leave no gaps.
    const TGeometriaTesto g = GeometriaTesto(600, 274, 5, d, "", "");
    QCOMPARE(int(g.lines.size()), 3);
    QCOMPARE(g.lines[0].text, QString("Stato: IT"));
    QCOMPARE(g.lines[0].rect.top(), 228.0);
    QCOMPARE(g.lines[1].text, QString("CF: RSSMRA80A01H501U"));
    QCOMPARE(g.lines[1].rect.top(), 210.0);
    QCOMPARE(g.lines[2].text, QString("Firmato da: ROSSI MARIO"));
    QCOMPARE(g.lines[2].rect.top(), 192.0);
}

void TstStamp::telvarStampLayouts_data()
{
    QTest::addColumn<int>("posizionamento");
    QTest::addColumn<int>("posQr");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("qrAt");
    QTest::addColumn<bool>("text");
    // Inside layouts keep the seal's 600 x 274 with the 234-pixel QR code drawn over it; beside
    // layouts widen the picture to 874 = 600 + 274, put the code at column 620 or 20, and write no
    // text.
    QTest::newRow("inside, right, jpg") << 0 << 0 << "PAdESEvidence.jpg" << QSize(600, 274) << QPoint(346, 20) << true;
    QTest::newRow("inside, left, png") << 0 << 1 << "TimbroFake.png" << QSize(600, 274) << QPoint(20, 20) << true;
    QTest::newRow("beside, right") << 1 << 0 << "beside-right.jpg" << QSize(874, 274) << QPoint(620, 20) << false;
    QTest::newRow("beside, left") << 1 << 1 << "beside-left.png" << QSize(874, 274) << QPoint(20, 20) << false;
}

void TstStamp::telvarStampLayouts()
{
    QFETCH(int, posizionamento);
    QFETCH(int, posQr);
    QFETCH(QString, file);
    QFETCH(QSize, size);
    QFETCH(QPoint, qrAt);
    QFETCH(bool, text);

    // A QR text shaped like one from CostrisciDatiPerQR_Code, with fields as long as a SHA-256 hex
    // digest (64) and a 32-byte key in base64 (43 characters and "="), so the code is as dense as
    // a real one.
    const QString qr = QStringLiteral("https://verifica.example.test/IT/down_info_uqr/?;;SQ:0306;") + QString(64, 'A') +
                       ";" + QString(43, 'k') + "=;Contratto%20firmato.pdf;20261212231008;";
    const QString stampFile = m_dir.filePath(file);
    m_composer->CostruisciEvidenzaGrafica(false, 1, qr, DatiDaCertificato, posizionamento, posQr, stampFile, Context());
    const QImage stamp(stampFile);
    QCOMPARE(stamp.size(), size);

    // The QR code is 234 pixels square at its place, and reads back as the text.
    const QRect qrRect(qrAt, QSize(234, 234));
    QCOMPARE(DecodeQr(stamp.copy(qrRect)), qr);
    const QRect qrInk = DarkBox(stamp, qrRect);
    // The code decodes from its 234-pixel square alone, and its ink stays inside the square yet
    // spans over 200 of its columns, so it is drawn at nearly full size at that place.
    QVERIFY(qrRect.contains(qrInk));
    QVERIFY(qrInk.width() > 200);

    // Outside the QR code: text lines only in the inside layout; the beside layout is the bare seal.
    QImage rest = stamp.convertToFormat(QImage::Format_RGB32);
    // Whitening the QR square leaves only what was drawn outside it; since the seal is light grey,
    // any dark pixel left is text.
    for (int y = qrRect.top(); y <= qrRect.bottom(); ++y)
        for (int x = qrRect.left(); x <= qrRect.right(); ++x)
            rest.setPixel(x, y, qRgb(255, 255, 255));
    QCOMPARE(!DarkBox(rest, rest.rect()).isEmpty(), text);
}

void TstStamp::textLinesLandInTheirRectangles()
{
    const QString stampFile = m_dir.filePath("lines.png");
    m_composer = std::make_unique<TStampComposer>();
    m_composer->CostruisciEvidenzaGrafica(false, 1, "qr", DatiDaCertificato, 0, 0, stampFile, Context());
    const QImage stamp(stampFile);
    const QString date = QStringLiteral("Firmato il: ") + FormattaDataFirma(1, Context().now);
    // Recomputed from the lines the composer kept, the context's disclaimer, the labelled date in
    // mode 1 and the right limit 341 of a right-side QR code; the ink checks below show the
    // picture follows these rectangles.
    const TGeometriaTesto g = GeometriaTesto(600, 274, 5, m_composer->DatiFirmatario(), "Copia conforme", date, 341);
    QCOMPARE(int(g.lines.size()), 5);

    // Every line draws inside its own rectangle (a little slack for tall glyphs), the left-aligned
    // ones from their left edge, the disclaimer up to its right edge.
    auto check = [&](const TLineaTimbro& line, bool leftFlush) {
        // Measured left of the QR code (columns 346..579), where only text can be dark.
        const QRect area = line.rect.toAlignedRect().adjusted(0, -3, 0, 3).intersected(QRect(0, 0, 345, 274));
        const QRect ink = DarkBox(stamp, area);
        QVERIFY2(!ink.isEmpty(), qPrintable(line.text));
        if (leftFlush)
            QVERIFY2(ink.left() - line.rect.left() <= 3, qPrintable(line.text));
    };
    for (const TLineaTimbro& line : g.lines)
        check(line, true);
    check(g.date, true);

    // The text reads left to right: "Titolo: Dott." begins with the T (ink in the upper half of the
    // line at its first columns), not with the full stop a right-to-left layout would move to the front.
    const auto title = std::find_if(g.lines.begin(), g.lines.end(),
                                    [](const TLineaTimbro& line) { return line.text.startsWith("Titolo"); });
    QVERIFY(title != g.lines.end());
    const QRect titleInk = DarkBox(stamp, title->rect.toAlignedRect().intersected(QRect(0, 0, 345, 274)));
    // The first two ink columns over the upper half of the line: a T has its bar there, while a
    // leading full stop would put ink only near the baseline.
    const QRect firstColumns(titleInk.left(), titleInk.top(), 2, titleInk.height() / 2);
    QVERIFY2(!DarkBox(stamp, firstColumns).isEmpty(), "the line does not begin with the T of \"Titolo\"");

    const QRect disclaimerInk = DarkBox(stamp, g.disclaimer.rect.toAlignedRect().adjusted(0, -3, 0, 3));
    QVERIFY(!disclaimerInk.isEmpty());
    // The disclaimer is flush right, so its last ink column lies within 3 pixels of column 595,
    // five in from the stamp's right edge.
    QVERIFY(std::abs(disclaimerInk.right() - 595) <= 3);

    // Nothing is drawn anywhere else: the rectangles and the QR code hold every dark pixel.
    QImage rest = stamp.convertToFormat(QImage::Format_RGB32);
    auto blank = [&](const QRectF& r) {
        const QRect a = r.toAlignedRect().adjusted(0, -3, 0, 3).intersected(rest.rect());
        for (int y = a.top(); y <= a.bottom(); ++y)
            for (int x = a.left(); x <= a.right(); ++x)
                rest.setPixel(x, y, qRgb(255, 255, 255));
    };
    for (const TLineaTimbro& line : g.lines)
        blank(line.rect);
    blank(g.date.rect);
    blank(g.disclaimer.rect);
    // The QR square at the right: columns 346 to 579, rows 20 to 253.
    blank(QRectF(346, 20, 234, 234));
    // Once every rectangle, with the same 3-row slack, and the QR square are whitened, the box of
    // what remains must be the null QRect.
    QCOMPARE(DarkBox(rest, rest.rect()), QRect());
}

void TstStamp::qrCodeTooLarge()
{
    // Scaled height 680 > 618: the QR code would not fit at the right.
    WriteSeal(QStringLiteral("TelvarSeal.png"), 617, 700);
    QStringList shown;
    TContestoTimbro c = Context();
    c.showError = [&](const QString& m) { shown << m; };
    const QString stampFile = m_dir.filePath("toolarge.jpg");
    m_composer->CostruisciEvidenzaGrafica(false, 1, "qr", DatiDaCertificato, 0, 0, stampFile, c);
    // The error is reported through the context's showError callback, not by an exception, and the
    // call still writes a stamp file.
    QCOMPARE(shown, QStringList{"Il QR-Code generato è troppo grande. Modificare dimensioni Timbro."});
    const QImage stamp(stampFile);
    // 617 x 700 scales to 600 x 680, and that size is kept, yet the picture holds no text or code:
    // the dark box of the whole stamp is null.
    QCOMPARE(stamp.size(), QSize(600, 680));
    QCOMPARE(DarkBox(stamp, stamp.rect()), QRect());
}

void TstStamp::padesStampHasNoQrCode()
{
    // 261 x 300 scales to 600 x 689.
    const QString stampFile = m_dir.filePath("pades.jpg");
    // Type 2 with an empty QR text; the stamp must not decode as any QR code.
    m_composer->CostruisciEvidenzaGrafica(false, 2, QString(), DatiDaCertificato, 0, 0, stampFile, Context());
    const QImage stamp(stampFile);
    QCOMPARE(stamp.size(), QSize(600, 689));
    QVERIFY(DecodeQr(stamp).isEmpty());
    // B = 38; nothing is drawn above the top line (CommonName).
    const TGeometriaTesto g = GeometriaTesto(600, 689, 5, m_composer->DatiFirmatario(), "", "");
    QCOMPARE(g.baseSize, 38);
    QVERIFY(!DarkBox(stamp, g.lines.back().rect.toAlignedRect()).isEmpty());
    // The date on top of the lines, nothing above it, and no disclaimer: there is no QR code.
    QVERIFY(!DarkBox(stamp, g.date.rect.toAlignedRect()).isEmpty());
    // Ink may only lie in the band from 4 rows above the date to 3 rows below Country's box (the
    // lowest line), slack for glyphs that reach past their rectangles.
    QVERIFY(DarkBox(stamp, QRect(0, 0, 600, int(g.date.rect.top()) - 4)).isEmpty());
    QVERIFY(DarkBox(stamp, QRect(0, int(g.lines.front().rect.bottom()) + 3, 600, 689)).isEmpty());
}

// A disclaimer longer than the stamp is wide is made smaller, not cut at its start.
void TstStamp::longDisclaimerFitsTheStamp()
{
    const QString stampFile = m_dir.filePath("disclaimer.png");
    TContestoTimbro c = Context();
    c.disclaimer = QStringLiteral("Copia analogica conforme al documento informatico sottoscritto con firma "
                                  "digitale PAdES; il QR-Code permette di scaricare il documento firmato.");
    m_composer->CostruisciEvidenzaGrafica(false, 1, "qr", DatiDaCertificato, 0, 0, stampFile, c);
    const QImage stamp(stampFile);
    const TGeometriaTesto g = GeometriaTesto(600, 274, 5, m_composer->DatiFirmatario(), c.disclaimer, "x", 341);
    // The band runs from 2 rows above the disclaimer's rectangle to the bottom of the stamp, so
    // ink drawn below the rectangle is caught too.
    const QRect ink =
        DarkBox(stamp, QRect(0, int(g.disclaimer.rect.top()) - 2, 600, 274 - int(g.disclaimer.rect.top()) + 2));
    QVERIFY(!ink.isEmpty());
    QVERIFY2(ink.left() >= 5, qPrintable(QString::number(ink.left())));
    QVERIFY2(ink.right() <= 595 + 2, qPrintable(QString::number(ink.right())));
    // More than 450 of the 590 available columns: the text is shrunk to fit the width, not far
    // below it.
    QVERIFY2(ink.width() > 450, "the disclaimer is fitted, not shrunk to nothing");
}

void TstStamp::dataModes_data()
{
    QTest::addColumn<bool>("preview");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("lines"); // CommonName, CodiceFiscale, Title, Organization, Country
    // Modes 1 to 3 are certificate, form and picture. Outside a preview, the certificate lines
    // come from the context's certificate with their labels, and the picture mode leaves all five
    // lines empty. Previews never ask: the certificate preview shows the field names, the form
    // preview shows filler tagged Riga 1 to 5, mapped to the fields in the order shown.
    QTest::newRow("certificate") << false << 1
                                 << QStringList{"Firmato da: ROSSI MARIO", "CF: RSSMRA80A01H501U", "Titolo: Dott.",
                                                "Azienda: Ombrix", "Stato: IT"};
    QTest::newRow("picture carries the data") << false << 3 << QStringList{"", "", "", "", ""};
    QTest::newRow("preview, certificate") << true << 1
                                          << QStringList{"Firmato da: CommonName", "CF: CodiceFiscale", "Titolo: Title",
                                                         "Azienda: Organization", "Stato: Country"};
    const QString bla = QStringLiteral("  bla bla bla bla bla bla bla bla bla bla    ");
    QTest::newRow("preview, form") << true << 2
                                   << QStringList{"Riga 1" + bla, "Riga 4" + bla, "Riga 5" + bla, "Riga 2" + bla,
                                                  "Riga 3" + bla};
    QTest::newRow("preview, picture") << true << 3 << QStringList{"", "", "", "", ""};
}

void TstStamp::dataModes()
{
    QFETCH(bool, preview);
    QFETCH(int, mode);
    QFETCH(QStringList, lines);
    // Stale lines and a false flag are set first, so the test shows that each mode rewrites all
    // five lines and sets UseDateTimeFormSystem.
    m_composer->DatiFirmatario() = AllLines();
    m_composer->DatiFirmatario().DataFirma = "old";
    m_composer->DatiFirmatario().UseDateTimeFormSystem = false;
    bool asked = false;
    TContestoTimbro c = Context();
    // Records any call to the form; none of these cases may ask, not even the form preview.
    c.askSignerLines = [&](const QString&) -> std::optional<TDatiFirmatario> {
        asked = true;
        return std::nullopt;
    };
    m_composer->CostruisciEvidenzaGrafica(preview, 2, QString(), quint8(mode), 0, 0, m_dir.filePath("mode.png"), c);
    const TDatiFirmatario& d = m_composer->DatiFirmatario();
    QCOMPARE((QStringList{d.CommonName, d.CodiceFiscale, d.Title, d.Organization, d.Country}), lines);
    QVERIFY(d.UseDateTimeFormSystem);
    QVERIFY(!asked);
}

void TstStamp::formCancelledAbortsTheFile()
{
    QString caption;
    TContestoTimbro c = Context();
    // Returning no lines cancels the form; the composer then throws EStampError naming the input
    // file, so nothing after the call runs.
    c.askSignerLines = [&](const QString& cap) -> std::optional<TDatiFirmatario> {
        caption = cap;
        return std::nullopt;
    };
    try {
        m_composer->CostruisciEvidenzaGrafica(false, 2, QString(), DatiDaForm, 0, 0, m_dir.filePath("cancel.jpg"), c);
        QFAIL("no exception");
    } catch (const EStampError& e) {
        QCOMPARE(e.message(), QString("Abortita Firma: '/tmp/Contratto firmato.pdf'"));
    }
    QCOMPARE(caption, QString("Richiesta dati per timbro TelvarServer"));
}

void TstStamp::formLinesKeptWithThePlacement()
{
    int asked = 0;
    TContestoTimbro c = Context();
    // Each call returns a different CommonName, so the name shows which call's lines are in use.
    c.askSignerLines = [&](const QString&) -> std::optional<TDatiFirmatario> {
        ++asked;
        TDatiFirmatario d;
        d.CommonName = QStringLiteral("Typed %1").arg(asked);
        d.UseDateTimeFormSystem = false;
        return d;
    };
    m_composer->CostruisciEvidenzaGrafica(false, 2, QString(), DatiDaForm, 0, 0, m_dir.filePath("f1.jpg"), c);
    QCOMPARE(m_composer->DatiFirmatario().CommonName, QString("Typed 1"));
    QVERIFY(!m_composer->DatiFirmatario().UseDateTimeFormSystem);
    // With keepPlacement set, the lines typed for the previous file are reused without showing the
    // form; once it is cleared the form is asked again and gives Typed 2.
    c.keepPlacement = true;
    m_composer->CostruisciEvidenzaGrafica(false, 2, QString(), DatiDaForm, 0, 0, m_dir.filePath("f2.jpg"), c);
    QCOMPARE(asked, 1);
    QCOMPARE(m_composer->DatiFirmatario().CommonName, QString("Typed 1"));
    c.keepPlacement = false;
    m_composer->CostruisciEvidenzaGrafica(false, 2, QString(), DatiDaForm, 0, 0, m_dir.filePath("f3.jpg"), c);
    QCOMPARE(m_composer->DatiFirmatario().CommonName, QString("Typed 2"));
}

void TstStamp::dataModeFromConfiguration_data()
{
    QTest::addColumn<bool>("cert");
    QTest::addColumn<bool>("form");
    QTest::addColumn<bool>("picture");
    QTest::addColumn<int>("mode");
    // The flags are weighed in the order certificate, form, picture and the last one set wins;
    // none set gives 0.
    QTest::newRow("none") << false << false << false << 0;
    QTest::newRow("certificate") << true << false << false << 1;
    QTest::newRow("form") << false << true << false << 2;
    QTest::newRow("picture") << false << false << true << 3;
    QTest::newRow("last true wins") << true << true << false << 2;
    QTest::newRow("all") << true << true << true << 3;
}

void TstStamp::dataModeFromConfiguration()
{
    QFETCH(bool, cert);
    QFETCH(bool, form);
    QFETCH(bool, picture);
    QFETCH(int, mode);
    QCOMPARE(int(ModoDatiTimbro(cert, form, picture)), mode);
}

void TstStamp::mergeErrors_data()
{
    QTest::addColumn<QSize>("source"); // columns x rows
    QTest::addColumn<QPoint>("at");    // column, row
    QTest::addColumn<QString>("error");
    const QString tooLarge = "Error UnisciImmagini QrCode troppo grande.";
    const QString outside = "Error UnisciImmagini Posizionamento QrCode fuori dai limiti del timbro.";
    // The destination is 10 x 10. A 5 x 4 source at column 4, row 5 covers columns 4 to 8 and rows
    // 5 to 8, leaving column 9 and row 9 free; a source reaching column 9 or row 9 is refused as
    // outside, even a 10 x 10 one at the origin, while one wider or taller than 10 is refused as
    // too large.
    QTest::newRow("fits, one row and column left") << QSize(5, 4) << QPoint(4, 5) << QString();
    QTest::newRow("wider than the destination") << QSize(11, 2) << QPoint(0, 0) << tooLarge;
    QTest::newRow("taller than the destination") << QSize(2, 11) << QPoint(0, 0) << tooLarge;
    QTest::newRow("touches the last column") << QSize(5, 4) << QPoint(5, 0) << outside;
    QTest::newRow("touches the last row") << QSize(5, 4) << QPoint(0, 6) << outside;
    QTest::newRow("same size") << QSize(10, 10) << QPoint(0, 0) << outside;
}

void TstStamp::mergeErrors()
{
    QFETCH(QSize, source);
    QFETCH(QPoint, at);
    QFETCH(QString, error);
    // White destination, black source: the corner checks find black at both ends of the pasted
    // block and white just above it and just to its left.
    TMatImage dest(10, std::vector<quint32>(10, 0xFFFFFFFF));
    const TMatImage src(std::size_t(source.height()), std::vector<quint32>(std::size_t(source.width()), 0xFF000000));
    try {
        UnisciImmagini(dest, src, at.x(), at.y());
        QVERIFY(error.isEmpty());
        QCOMPARE(dest[at.y()][at.x()], 0xFF000000u);
        QCOMPARE(dest[at.y() + source.height() - 1][at.x() + source.width() - 1], 0xFF000000u);
        QCOMPARE(dest[at.y() - 1][at.x()], 0xFFFFFFFFu);
        QCOMPARE(dest[at.y()][at.x() - 1], 0xFFFFFFFFu);
    } catch (const EStampError& e) {
        QCOMPARE(e.message(), error);
    }
}

void TstStamp::matrixSizeErrors_data()
{
    QTest::addColumn<QSize>("matrix");
    QTest::addColumn<QString>("error");
    // For a 10 x 10 picture the matrix may be one column short (9) but not two; two rows short
    // fails with the DimH message.
    QTest::newRow("one column short is allowed") << QSize(9, 10) << QString();
    QTest::newRow("two columns short") << QSize(8, 10) << "Error DimW Mat Errata";
    QTest::newRow("two rows short") << QSize(10, 8) << "Error DimH Mat Errata";
}

void TstStamp::matrixSizeErrors()
{
    QFETCH(QSize, matrix);
    QFETCH(QString, error);
    // Rows come from the QSize's height and columns from its width, so QSize(9, 10) is 10 rows of
    // 9 columns.
    const TMatImage mat(std::size_t(matrix.height()), std::vector<quint32>(std::size_t(matrix.width()), 0xFF112233));
    try {
        const QImage img = MatriceInImmagine(mat, 10, 10);
        QVERIFY(error.isEmpty());
        QCOMPARE(img.pixel(0, 0), 0xFF112233u);
    } catch (const EStampError& e) {
        QCOMPARE(e.message(), error);
    }
}

void TstStamp::rotation_data()
{
    QTest::addColumn<int>("rotation");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("redAt");  // where the source's top-left pixel goes
    QTest::addColumn<QPoint>("blueAt"); // where the source's top-right pixel goes
    // Source 3 wide, 2 high: top-left red, top-right blue.
    QTest::newRow("0: unchanged") << 0 << QSize(3, 2) << QPoint(0, 0) << QPoint(2, 0);
    QTest::newRow("1: quarter turn anticlockwise") << 1 << QSize(2, 3) << QPoint(0, 2) << QPoint(0, 0);
    QTest::newRow("2: half turn") << 2 << QSize(3, 2) << QPoint(2, 1) << QPoint(0, 1);
    QTest::newRow("3: quarter turn clockwise") << 3 << QSize(2, 3) << QPoint(1, 0) << QPoint(1, 2);
}

void TstStamp::rotation()
{
    QFETCH(int, rotation);
    QFETCH(QSize, size);
    QFETCH(QPoint, redAt);
    QFETCH(QPoint, blueAt);
    QImage src(3, 2, QImage::Format_ARGB32);
    src.fill(Qt::white);
    src.setPixel(0, 0, qRgb(255, 0, 0));
    src.setPixel(2, 0, qRgb(0, 0, 255));
    const QString file = m_dir.filePath(QStringLiteral("rot%1.png").arg(rotation));
    QVERIFY(src.save(file));
    // RuotaImmagine rewrites the file in place, so the result is read back from the same path.
    RuotaImmagine(rotation, file);
    const QImage out(file);
    QCOMPARE(out.size(), size);
    QCOMPARE(out.pixel(redAt), qRgb(255, 0, 0));
    QCOMPARE(out.pixel(blueAt), qRgb(0, 0, 255));
}

void TstStamp::qrText()
{
    // A name with a double space and parentheses: each space becomes %20, and the parentheses stay
    // as they are.
    const QString input = m_dir.filePath("Contratto di  vendita (1).pdf");
    QFile f(input);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.7 content");
    f.close();
    // Both readings use the fixed-width yyyyMMddhhmmss form, so plain string comparison puts them
    // in time order and brackets the QR timestamp.
    const QString before = QDateTime::currentDateTime().toString("yyyyMMddhhmmss");
    auto data = CostrisciDatiPerQR_Code(input);
    const QString after = QDateTime::currentDateTime().toString("yyyyMMddhhmmss");
    QVERIFY(data.has_value());

    // The digest is the upper-case hex of SHA-256 over the file's bytes.
    const QString digest = QCryptographicHash::hash("%PDF-1.7 content", QCryptographicHash::Sha256).toHex().toUpper();
    QCOMPARE(data->digestHex, digest);
    QCOMPARE(data->chiave.size(), 32);
    QVERIFY(data->timeStamp >= before && data->timeStamp <= after);
    // Field order: portal prefix, digest, base64 key, percent-encoded file name, timestamp, each
    // closed by a semicolon.
    const QString expected = "https://verifica.example.test/IT/down_info_uqr/?;;SQ:0306;" + digest + ";" +
                             QString::fromLatin1(data->chiave.toBase64()) + ";Contratto%20di%20%20vendita%20(1).pdf;" +
                             data->timeStamp + ";";
    QCOMPARE(data->testoQR, expected);

    // A second call over the same content gets a different key, so the 32-byte key does not come
    // from the content alone.
    auto again = CostrisciDatiPerQR_Code(input);
    QVERIFY(again.has_value());
    QVERIFY(again->chiave != data->chiave);
}

void TstStamp::qrTextOfAnUnreadableFile()
{
    QVERIFY(!CostrisciDatiPerQR_Code(m_dir.filePath("missing.pdf")).has_value());
}

void TstStamp::qrPicture()
{
    const QString text = "https://verifica.example.test/IT/down_info_uqr/?;;SQ:0306;ABC;key=;a%20b.pdf;20261212231008;";
    const QString file = m_dir.filePath("qr.png");
    // 300 is the side in pixels of the square picture written.
    CostruisciQR_Code(text, file, 300);
    const QImage qr(file);
    QCOMPARE(qr.size(), QSize(300, 300));
    QCOMPARE(DecodeQr(qr), text);
    // Two modules of margin: the border is white, dark ink starts a few pixels in.
    const QRect ink = DarkBox(qr, qr.rect());
    QVERIFY(ink.left() > 0 && ink.top() > 0);
    // Ink begins inside the first tenth of the side, so the white margin is present but narrow.
    QVERIFY(ink.left() < 300 / 10);
}

void TstStamp::dateFormats()
{
    const QDateTime t(QDate(2026, 3, 7), QTime(9, 5, 4));
    // Mode 0 keeps the seconds and mode 2 drops them; mode 1, tested below, also appends the zone.
    QCOMPARE(FormattaDataFirma(0, t), QString("2026/03/07 09:05:04"));
    QCOMPARE(FormattaDataFirma(2, t), QString("2026/03/07 09:05"));
}

void TstStamp::dateZoneFollowsDaylightSaving_data()
{
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("zone");
    QTest::newRow("winter") << QDate(2026, 1, 15) << "  GMT+1";
    QTest::newRow("summer") << QDate(2026, 7, 15) << "  GMT+2";
}

void TstStamp::dateZoneFollowsDaylightSaving()
{
    QFETCH(QDate, date);
    QFETCH(QString, zone);
    const QByteArray old = qgetenv("TZ");
    // A POSIX TZ rule for central Europe, UTC+1 with UTC+2 in summer; tzset makes the C library
    // reread it, and the old value goes back right after the call, before the comparison can end
    // the test.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    tzset();
    const QString text = FormattaDataFirma(1, QDateTime(date, QTime(12, 30)));
    qputenv("TZ", old);
    tzset();
    // Mode 1 appends two spaces and GMT with the offset in force on that day: +1 in January, +2 in
    // July.
    QCOMPARE(text, date.toString("yyyy/MM/dd") + " 12:30" + zone);
}

QTEST_MAIN(TstStamp)
#include "tst_stamp.moc"
