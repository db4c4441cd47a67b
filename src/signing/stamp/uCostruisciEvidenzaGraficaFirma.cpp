/*
 * Builds the picture of a visible signature stamp, along with the helpers it needs.
 * TStampComposer::CostruisciEvidenzaGrafica takes the seal of the signature type from a cache. For
 * the Telvar type it writes a QR code into the stamp file, scales it and merges it into the seal
 * or into a strip beside it. It then fills the signer lines, draws them with the date and
 * disclaimer, and saves the stamp file. Merging goes through pixel matrices built by
 * ImmagineInMatrice and turned back by MatriceInImmagine, which RuotaImmagine uses as well.
 * CostrisciDatiPerQR_Code makes the QR text from the file's SHA-256 digest and a random key, and
 * FormattaDataFirma formats the signing time.
 */
#include "signing/stamp/uCostruisciEvidenzaGraficaFirma.h"

#include "foundation/DataFolder.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/uLogger.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <openssl/rand.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QTextOption>
#include <QTimeZone>

#include <cmath>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("uCostruisciEvidenzaGraficaFirma");
// Every seal is scaled to this width in pixels, and the QR offsets below are measured against it.
constexpr int kStampWidth = 600;
constexpr quint32 kOpaqueWhite = 0xFFFFFFFFu;

// JPEG at high quality so that the QR code stays readable after compression. A name without an
// extension (a descriptor's path, /proc/self/fd/N) gets JPEG too: it is what the PDF writer embeds.
bool SalvaImmagine(const QImage& image, const QString& file)
{
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix.isEmpty() || suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return image.convertToFormat(QImage::Format_RGB32).save(file, "JPEG", 95);
    return image.save(file);
}

// The seal over opaque white: a JPEG keeps no transparency.
QImage SuBiancoOpaco(const QImage& picture)
{
    QImage out(picture.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawImage(0, 0, picture);
    return out;
}

QChar SeparatoreDi(const QString& format, QChar fallback)
{
    // The first punctuation between the fields; a format without one ("d MMM yyyy") keeps the fallback.
    for (QChar c : format) {
        // The apostrophe is skipped because Qt date formats use it to quote literal text.
        if (!c.isLetterOrNumber() && !c.isSpace() && c != QLatin1Char('\''))
            return c;
    }
    return fallback;
}

QString TwoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

void CompilaDatiFirmatario(TDatiFirmatario& d, bool preview, quint8 dataMode, const TContestoTimbro& context)
{
    // Preview shows placeholder labels instead of a real certificate's data.
    if (preview && dataMode == DatiDaCertificato) {
        d.CommonName = QStringLiteral("Firmato da: CommonName");
        d.CodiceFiscale = QStringLiteral("CF: CodiceFiscale");
        d.Title = QStringLiteral("Titolo: Title");
        d.Organization = QStringLiteral("Azienda: Organization");
        d.Country = QStringLiteral("Stato: Country");
        d.UseDateTimeFormSystem = true;
        return;
    }
    if (preview && dataMode == DatiDaForm) {
        auto riga = [](int n) { return QStringLiteral("Riga %1  bla bla bla bla bla bla bla bla bla bla    ").arg(n); };
        d.CommonName = riga(1);
        d.Organization = riga(2);
        d.Country = riga(3);
        d.CodiceFiscale = riga(4);
        d.Title = riga(5);
        d.UseDateTimeFormSystem = true;
        return;
    }
    switch (dataMode) {
    case DatiDaCertificato: {
        const TDatiCertificatoTimbro& c = context.certificato;
        auto etichetta = [](const QString& label, const QString& value) {
            return value.isEmpty() ? QString() : label + value;
        };
        d.CommonName = QStringLiteral("Firmato da: ") + c.Subject;
        d.CodiceFiscale = etichetta(QStringLiteral("CF: "), c.CF);
        d.Title = etichetta(QStringLiteral("Titolo: "), c.Title);
        d.Organization = etichetta(QStringLiteral("Azienda: "), c.Organization);
        d.Country = etichetta(QStringLiteral("Stato: "), c.Country);
        d.UseDateTimeFormSystem = true;
        break;
    }
    case DatiDaForm: {
        // m_lines is left as it was, so the previous file's lines are drawn again.
        if (context.keepPlacement)
            break; // the lines typed for the previous file
        d = TDatiFirmatario{};
        d.UseDateTimeFormSystem = true;
        std::optional<TDatiFirmatario> typed;
        if (context.askSignerLines)
            typed = context.askSignerLines(QStringLiteral("Richiesta dati per timbro TelvarServer"));
        // With no callback, or when the dialog returns nothing, the stamp is abandoned with an
        // EStampError naming the input file.
        if (!typed)
            throw EStampError(QStringLiteral("Abortita Firma: '%1'").arg(context.inputFile));
        d = *typed;
        break;
    }
    case DatiDaImmagine:
        // Only the date is written; every signer line is empty and GeometriaTesto skips it.
        d = TDatiFirmatario{};
        d.UseDateTimeFormSystem = true;
        break;
    // Any other mode leaves the lines as they were.
    default:
        break;
    }
}

void ScriviRighe(QImage& stamp, int leftBoundary, int rightBoundary, bool conQrCode, const TDatiFirmatario& d,
                 const TContestoTimbro& context)
{
    // A valid context.now is the signing time; otherwise the current time is used.
    const QDateTime now = context.now.isValid() ? context.now : QDateTime::currentDateTime();
    const QString date =
        QStringLiteral("Firmato il: ") + (d.UseDateTimeFormSystem ? FormattaDataFirma(1, now) : d.DataFirma);
    // The disclaimer speaks of the QR code: a stamp without one does not carry it.
    const TGeometriaTesto g = GeometriaTesto(stamp.width(), stamp.height(), leftBoundary, d,
                                             conQrCode ? context.disclaimer : QString(), date, rightBoundary);

    // 72 dots per inch: a font size in points is then a size in pixels.
    stamp.setDotsPerMeterX(2835);
    stamp.setDotsPerMeterY(2835);
    QPainter p(&stamp);
    p.setPen(QColor(0, 0, 0, 255));
    // Left-to-right reading order: laid out right to left, the neutral characters move, and "Dott."
    // would be drawn ".Dott". The alignments below are absolute, so the lines sit where they did.
    p.setLayoutDirection(Qt::LeftToRight);
    // The application's font is used only when a QGuiApplication exists; otherwise a default
    // QFont.
    const QFont base = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::font() : QFont();
    auto draw = [&](const TLineaTimbro& line) {
        if (line.text.isEmpty())
            return;
        QFont font = base;
        font.setPointSizeF(line.fontSize);
        font.setBold(line.bold);
        // A text wider than its rectangle would be cut (the disclaimer) or run into the QR code (a long
        // name, the date beside the code): it is made smaller to fit.
        const qreal advance = QFontMetricsF(font, &stamp).horizontalAdvance(line.text);
        if (advance > line.rect.width() && line.rect.width() > 0)
            font.setPointSizeF(std::max(1.0, line.fontSize * line.rect.width() / advance * 0.98));
        p.setFont(font);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setTextDirection(Qt::LeftToRight);
        option.setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter | (line.flushRight ? Qt::AlignRight : Qt::AlignLeft));
        p.drawText(line.rect, line.text, option);
    };
    // Drawn bottom to top: disclaimer, date, then the signer lines.
    draw(g.disclaimer);
    draw(g.date);
    for (const TLineaTimbro& line : g.lines)
        draw(line);
}

} // namespace

quint8 ModoDatiTimbro(bool getDataFromCert, bool getDataFromForm, bool getDataFromImmage)
{
    // Later flags win: certificate and form together give the form mode, and the image mode
    // overrides both; no flag gives 0.
    quint8 mode = 0;
    if (getDataFromCert)
        mode = DatiDaCertificato;
    if (getDataFromForm)
        mode = DatiDaForm;
    if (getDataFromImmage)
        mode = DatiDaImmagine;
    return mode;
}

std::optional<TDatiQRCode> CostrisciDatiPerQR_Code(const QString& inputFile)
{
    const QString routine = QStringLiteral("CostrisciDatiPerQR_Code");
    LogScope scope(kUnit, routine);
    QFile file(inputFile);
    QCryptographicHash sha(QCryptographicHash::Sha256);
    // addData reads the whole open file; a failure to open or to read is logged and yields
    // nothing.
    if (!file.open(QIODevice::ReadOnly) || !sha.addData(&file)) {
        WriteExceptionLine(kUnit, routine, QStringLiteral("EFOpenError"),
                           QStringLiteral("Cannot open file \"%1\". %2").arg(inputFile, file.errorString()));
        return std::nullopt;
    }
    TDatiQRCode out;
    // 64 uppercase hexadecimal characters.
    out.digestHex = QString::fromLatin1(sha.result().toHex().toUpper());

    // The archive key protects the uploaded copy: it comes from the cryptographic generator.
    out.chiave.resize(32);
    // RAND_bytes returns 1 only when it filled the buffer.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.chiave.data()), 32) != 1) {
        WriteExceptionLine(kUnit, routine, QStringLiteral("Exception"), QStringLiteral("RAND_bytes failed"));
        return std::nullopt;
    }
    const QString key64 = QString::fromLatin1(out.chiave.toBase64());
    QString name = QFileInfo(inputFile).fileName();
    // Only spaces are escaped; other characters of the name are kept.
    name.replace(QLatin1Char(' '), QStringLiteral("%20"));
    out.timeStamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    // After the verification address and the fixed fields come, each followed by a semicolon, the
    // digest, the Base64 key, the file name and the timestamp; the key is the same one returned in
    // chiave.
    out.testoQR = Deployment().qrVerificationUrl() + QStringLiteral("?;;") + QStringLiteral("SQ:0306;") +
                  out.digestHex + QLatin1Char(';') + key64 + QLatin1Char(';') + name + QLatin1Char(';') +
                  out.timeStamp + QLatin1Char(';');
    return out;
}

void CostruisciQR_Code(const QString& text, const QString& pictureFile, int side)
{
    const QString routine = QStringLiteral("CostruisciQR_Code");
    LogScope scope(kUnit, routine);
    try {
        ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
        writer.setMargin(2);
        // The code is asked for a side x side picture with a margin of 2 modules.
        const ZXing::BitMatrix bits = writer.encode(text.toStdString(), side, side);
        QImage picture(bits.width(), bits.height(), QImage::Format_Grayscale8);
        for (int y = 0; y < bits.height(); ++y) {
            uchar* row = picture.scanLine(y);
            for (int x = 0; x < bits.width(); ++x)
                row[x] = bits.get(x, y) ? 0 : 255;
        }
        if (!SalvaImmagine(picture, pictureFile))
            WriteExceptionLine(kUnit, routine, QStringLiteral("Exception"),
                               QStringLiteral("Cannot save the QR code to %1").arg(pictureFile));
    } catch (const std::exception& e) {
        // Encoding and writing errors are logged and not passed on to the caller.
        WriteExceptionLine(kUnit, routine, QStringLiteral("Exception"), QString::fromUtf8(e.what()));
    }
}

void UnisciImmagini(TMatImage& dest, const TMatImage& source, int column, int row)
{
    const int D = static_cast<int>(dest.size());
    const int C = D ? static_cast<int>(dest[0].size()) : 0;
    const int d = static_cast<int>(source.size());
    const int c = d ? static_cast<int>(source[0].size()) : 0;
    if (D < d || C < c)
        throw EStampError(QStringLiteral("Error UnisciImmagini QrCode troppo grande."));
    // One free row and column must remain past the source.
    if (row < 0 || column < 0 || row + d > D - 1 || column + c > C - 1)
        throw EStampError(QStringLiteral("Error UnisciImmagini Posizionamento QrCode fuori dai limiti del timbro."));
    for (int i = 0; i < d; ++i)
        std::copy(source[i].begin(), source[i].end(), dest[row + i].begin() + column);
}

TMatImage ImmagineInMatrice(const QImage& picture, int rows, int columns, int columnOffset)
{
    // The matrix starts opaque white; the picture is shifted right by columnOffset, and pixels
    // past the rows or columns, or left of column 0, are dropped.
    TMatImage mat(static_cast<std::size_t>(rows),
                  std::vector<quint32>(static_cast<std::size_t>(columns), kOpaqueWhite));
    // ARGB32 stores each pixel as one quint32, the same layout as the matrix.
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    const int h = std::min(rows, argb.height());
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width() && x + columnOffset < columns; ++x) {
            if (x + columnOffset >= 0)
                mat[y][x + columnOffset] = line[x];
        }
    }
    return mat;
}

QImage MatriceInImmagine(const TMatImage& mat, int width, int height)
{
    const int rows = static_cast<int>(mat.size());
    const int columns = rows ? static_cast<int>(mat[0].size()) : 0;
    // A matrix one column or row short is accepted; the missing edge stays white.
    if (columns < width - 1)
        throw EStampError(QStringLiteral("Error DimW Mat Errata"));
    if (rows < height - 1)
        throw EStampError(QStringLiteral("Error DimH Mat Errata"));
    QImage out(width, height, QImage::Format_ARGB32);
    out.fill(Qt::white);
    for (int y = 0; y < std::min(rows, height); ++y) {
        auto* line = reinterpret_cast<quint32*>(out.scanLine(y));
        for (int x = 0; x < std::min(columns, width); ++x)
            line[x] = mat[y][x];
    }
    return out;
}

int AltezzaRiga(double fontSize)
{
    return static_cast<int>(std::trunc(fontSize / 5.0 + fontSize));
}

TGeometriaTesto GeometriaTesto(int width, int height, int leftBoundary, const TDatiFirmatario& dati,
                               const QString& disclaimer, const QString& dateText, int rightBoundary)
{
    TGeometriaTesto g;
    const int L = leftBoundary;
    // A negative rightBoundary means the lines may reach the stamp's right edge.
    const int right = rightBoundary < 0 ? width : std::min(rightBoundary, width);
    const int W = std::max(0, right - L);
    const int H = height;
    // Example: a 180-pixel seal gives a base size of 10.
    g.baseSize = H / 18;
    const double B = g.baseSize;
    int R = 0;

    // The disclaimer spans the stamp (a margin of 5 on each side) at the bottom; the painter fits
    // a longer text to that width.
    g.disclaimer.fontSize = 0.7 * B;
    const int h1 = AltezzaRiga(g.disclaimer.fontSize);
    R += h1;
    g.disclaimer.flushRight = true;
    // Example: base 10 gives a disclaimer font of 7, h1 of 8 and a top of 180 - 13.6 = 166.4.
    const double disclaimerTop = H - 1.7 * R;
    g.disclaimer.rect = QRectF(5, disclaimerTop, std::max(0, width - 10), h1);
    g.disclaimer.text = disclaimer;

    // The date keeps its share of the bottom edge, so the lines stand where they always stood.
    g.date.fontSize = 0.9 * B;
    const int h2 = AltezzaRiga(g.date.fontSize);
    // The date's height is counted into R, so the first signer line starts above it.
    R += h2;

    // Listed bottom to top: the country lowest, the common name on top in bold.
    const std::pair<const QString*, bool> order[] = {{&dati.Country, false},
                                                     {&dati.Organization, false},
                                                     {&dati.Title, false},
                                                     {&dati.CodiceFiscale, false},
                                                     {&dati.CommonName, true}};
    const int hB = AltezzaRiga(B);
    for (const auto& [text, bold] : order) {
        if (text->isEmpty())
            continue;
        R += hB;
        TLineaTimbro line;
        line.fontSize = B;
        line.bold = bold;
        // As high as its own line: the rectangles of neighbouring lines touch and do not overlap.
        line.rect = QRectF(L, H - R, W, hB);
        line.text = *text;
        g.lines.push_back(line);
    }

    // The date goes on top of the lines (above the disclaimer when there are none): at a fixed
    // distance from the bottom it would fall on the lines of any seal but one height.
    const double below = g.lines.empty() ? disclaimerTop : g.lines.back().rect.top();
    // The date starts 90 pixels right of the left boundary but never past the right one.
    const int dateLeft = std::min(L + 90, right);
    g.date.rect = QRectF(dateLeft, below - h2, std::max(0, right - dateLeft), h2);
    g.date.text = dateText;
    return g;
}

const QImage& TStampComposer::SigilloScalato(const QString& path)
{
    const QFileInfo info(path);
    // The cache is keyed by path, modification time and size, so a replaced seal file is loaded
    // again.
    if (m_seal.image.isNull() || m_seal.path != path || m_seal.modified != info.lastModified() ||
        m_seal.size != info.size()) {
        // Emptied first, so a throw below leaves no stale seal cached.
        m_seal = {};
        const QImage seal(path);
        if (seal.isNull() || seal.width() <= 0)
            throw EStampError(QStringLiteral("Error loading the seal picture %1").arg(path));
        // Example: a 1200 x 360 seal becomes 600 x 180.
        const int H = static_cast<int>(std::trunc(double(kStampWidth) * seal.height() / seal.width()));
        if (H < 1)
            throw EStampError(QStringLiteral("Error loading the seal picture %1").arg(path));
        m_seal = {path, info.lastModified(), info.size(),
                  SuBiancoOpaco(seal.scaled(kStampWidth, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))};
    }
    return m_seal.image;
}

void TStampComposer::CostruisciEvidenzaGrafica(bool preview, quint8 tipoFirma, const QString& qrText, quint8 dataMode,
                                               int posizionamentoQRCode, int padesPosQRCode, const QString& stampFile,
                                               const TContestoTimbro& context)
{
    LogScope scope(kUnit, QStringLiteral("CostruisciEvidenzaGrafica"));
    const QString sealName = tipoFirma == 1 ? QStringLiteral("TelvarSeal.png") : QStringLiteral("PAdESSeal.png");
    // QImage copies on write, so drawing on stamp leaves the cached seal unchanged.
    QImage stamp = SigilloScalato(DataFilePath(sealName));
    const int H = stamp.height();

    auto showError = [&](const QString& message) {
        if (context.showError)
            context.showError(message);
    };
    // Failing to remove the old file is only reported; the work goes on.
    if (QFile::exists(stampFile) && !QFile::remove(stampFile))
        showError(QStringLiteral("Errore nella cancellazione del file immagine."));

    bool writeText = false;
    int leftBoundary = 5;
    int rightBoundary = -1;
    if (tipoFirma == 1) {
        // The QR code is written into stampFile itself, H pixels square, and read back just below.
        CostruisciQR_Code(qrText, stampFile, H);
        // Example: H 180 gives a 140-pixel code with 20 pixels above and below, at X = 440 on the
        // right.
        const int q = H - 40;
        const QImage qr = QImage(stampFile).scaled(q, q, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const int X = padesPosQRCode == 0 ? kStampWidth - q - 20 : 20;
        // Only a code on the right can fall below 2, when q exceeds 578; the stamp is then saved
        // with neither code nor text.
        if (X < 2) {
            showError(QStringLiteral("Il QR-Code generato è troppo grande. Modificare dimensioni Timbro."));
        } else if (posizionamentoQRCode == 0) {
            TMatImage mat = ImmagineInMatrice(stamp, H, kStampWidth);
            UnisciImmagini(mat, ImmagineInMatrice(qr, q, q), X, 20);
            stamp = MatriceInImmagine(mat, kStampWidth, H);
            if (padesPosQRCode == 1)
                leftBoundary = 5 + X + q;
            else
                rightBoundary = X - 5; // the lines stay off the QR code
            writeText = true;
        } else {
            // Example: q 140 gives 780 columns; on the right the code starts at 620, 20 pixels
            // past the seal, and ends 20 short of the edge. No text is written in this layout.
            const int columns = kStampWidth + q + 40;
            const bool qrAtRight = padesPosQRCode == 0;
            TMatImage mat = ImmagineInMatrice(stamp, H, columns, qrAtRight ? 0 : q + 20);
            UnisciImmagini(mat, ImmagineInMatrice(qr, q, q), qrAtRight ? 620 : 20, 20);
            stamp = MatriceInImmagine(mat, columns, H);
        }
    } else if (tipoFirma == 2) {
        writeText = true;
    }

    if (writeText) {
        CompilaDatiFirmatario(m_lines, preview, dataMode, context);
        ScriviRighe(stamp, leftBoundary, rightBoundary, tipoFirma == 1, m_lines, context);
    }

    // Removes the QR code file so that the stamp is written in its place.
    if (QFile::exists(stampFile))
        QFile::remove(stampFile);
    if (!SalvaImmagine(stamp, stampFile))
        throw EStampError(QStringLiteral("Error saving the stamp picture %1").arg(stampFile));
}

void RuotaImmagine(int rotation, const QString& pictureFile, const std::function<void(const QString&)>& showError)
{
    LogScope scope(kUnit, QStringLiteral("RuotaImmagine"));
    // 0 and values outside 1..3 leave the picture untouched.
    if (rotation < 1 || rotation > 3)
        return;
    const QImage picture(pictureFile);
    if (picture.isNull())
        throw EStampError(QStringLiteral("Error loading the picture %1").arg(pictureFile));
    const int H = picture.height();
    const int W = picture.width();
    const TMatImage in = ImmagineInMatrice(picture, H, W);
    // A half turn keeps the dimensions; quarter turns swap width and height.
    const bool quarter = rotation != 2;
    TMatImage out(static_cast<std::size_t>(quarter ? W : H),
                  std::vector<quint32>(static_cast<std::size_t>(quarter ? H : W)));
    for (int i = 0; i < H; ++i) {
        for (int j = 0; j < W; ++j) {
            switch (rotation) {
            case 1: // a quarter turn anticlockwise
                // Pixel (i, j) goes to row W - 1 - j, column i, so the top row becomes the left
                // column read upwards.
                out[W - 1 - j][i] = in[i][j];
                break;
            case 2:
                out[H - 1 - i][W - 1 - j] = in[i][j];
                break;
            default: // a quarter turn clockwise
                out[j][H - 1 - i] = in[i][j];
                break;
            }
        }
    }
    const QImage rotated = MatriceInImmagine(out, quarter ? H : W, quarter ? W : H);
    if (QFile::exists(pictureFile) && !QFile::remove(pictureFile) && showError)
        showError(QStringLiteral("Errore nella cancellazione del QR-Code."));
    if (!SalvaImmagine(rotated, pictureFile))
        throw EStampError(QStringLiteral("Error saving the picture %1").arg(pictureFile));
}

QString FormattaDataFirma(int kind, const QDateTime& time)
{
    if (kind == 0)
        return time.toString(QStringLiteral("yyyy'/'MM'/'dd hh':'mm':'ss"));
    const QLocale locale = QLocale::system();
    // Separators come from the system locale's short formats, with '/' and ':' as fallbacks.
    const QChar ds = SeparatoreDi(locale.dateFormat(QLocale::ShortFormat), QLatin1Char('/'));
    const QChar ts = SeparatoreDi(locale.timeFormat(QLocale::ShortFormat), QLatin1Char(':'));
    const QDate d = time.date();
    const QTime t = time.time();
    // The order is always year, month, day whatever the locale's order; only the separators follow
    // it.
    QString text = QString::number(d.year()).rightJustified(4, QLatin1Char('0')) + ds + TwoDigits(d.month()) + ds +
                   TwoDigits(d.day()) + QLatin1Char(' ') + TwoDigits(t.hour()) + ts + TwoDigits(t.minute());
    if (kind == 1) {
        const int offset = time.offsetFromUtc(); // daylight saving included
        const int minutes = std::abs(offset) / 60;
        text += QStringLiteral("  GMT") + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
                QString::number(minutes / 60);
        if (minutes % 60)
            text += QLatin1Char(':') + TwoDigits(minutes % 60);
    }
    return text;
}

} // namespace telvar
