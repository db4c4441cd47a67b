// Draws the stamp pictures shipped in resources/seals. Run once when the artwork changes:
//   g++ -std=c++20 -fPIC make_seals.cpp $(pkg-config --cflags --libs Qt6Gui) -o make_seals
//   QT_QPA_PLATFORM=offscreen ./make_seals <resources/seals>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace {

// The seal of the archived type: a red rubber stamp upper left and the conformity sentence along
// the bottom; the middle stays free for the signer lines and the QR code.
QImage TelvarSeal()
{
    QImage img(617, 282, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor red(196, 28, 36);
    p.save();
    p.translate(120, 70);
    p.rotate(-12);
    QPen pen(red, 5);
    p.setPen(pen);
    p.drawRoundedRect(QRectF(-100, -38, 200, 76), 12, 12);
    pen.setWidth(2);
    p.setPen(pen);
    p.drawRoundedRect(QRectF(-92, -30, 184, 60), 8, 8);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setBold(true);
    f.setPixelSize(24);
    p.setFont(f);
    p.drawText(QRectF(-92, -30, 184, 30), Qt::AlignCenter, QStringLiteral("DIGITALLY"));
    p.drawText(QRectF(-92, 0, 184, 30), Qt::AlignCenter, QStringLiteral("SIGNED"));
    p.restore();
    // The sentence keeps to the bottom left, below the lowest signer line and left of the disclaimer,
    // which the stamp writes flush right under the QR code.
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(9);
    p.setFont(small);
    p.setPen(QColor(60, 60, 60));
    p.drawText(QRectF(8, 254, 290, 28), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
               QString::fromUtf8("Copia cartacea conforme al documento firmato digitalmente in formato PAdES. "
                                 "Il QR code consente di accedere al documento firmato."));
    return img;
}

// A finished sample stamp: the seal with example signer lines, at the composed width of 600.
QImage SampleStamp()
{
    QImage img = TelvarSeal().scaled(600, 274, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(16);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(QPointF(250, 60), QStringLiteral("ROSSI MARIO"));
    p.drawText(QPointF(250, 84), QStringLiteral("CF: RSSMRA80A01H501U"));
    p.drawText(QPointF(250, 108), QStringLiteral("2026/01/01 12:00:00"));
    p.setPen(QPen(Qt::black, 2));
    p.drawRect(QRectF(470, 120, 90, 90));
    return img;
}

// The default seal of the plain type: a light-grey logo, a pen nib inside a ring.
QImage PadesSeal()
{
    QImage img(261, 300, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor grey(214, 214, 214);
    p.setPen(QPen(grey, 10));
    p.drawEllipse(QPointF(130.5, 150), 110, 110);
    QPainterPath nib;
    nib.moveTo(130.5, 230);
    nib.lineTo(90, 130);
    nib.lineTo(130.5, 70);
    nib.lineTo(171, 130);
    nib.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(grey);
    p.drawPath(nib);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(130.5, 145), 10, 10);
    p.fillRect(QRectF(128.5, 150, 4, 70), Qt::white);
    return img;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    const QImage telvar = TelvarSeal();
    const QImage pades = PadesSeal();
    bool ok = telvar.save(out.filePath(QStringLiteral("TelvarSeal.png")));
    ok = telvar.save(out.filePath(QStringLiteral("telvarSealDefaut.png"))) && ok;
    ok = SampleStamp().save(out.filePath(QStringLiteral("TimbroFake.png"))) && ok;
    ok = pades.save(out.filePath(QStringLiteral("PAdESSealDefault.png"))) && ok;
    ok = pades.save(out.filePath(QStringLiteral("PAdESSeal.png"))) && ok;
    return ok ? 0 : 1;
}
