/*
 * Turns the PAdES settings into a page and a rectangle on a real document, decides whether a PDF
 * may be signed, builds the refusal messages and signs a PDF through the engine. PaginaConfigurata
 * and CoordinataConfigurata fit the configured page and position to the document, and
 * PosizioneConfigurata writes their result into the process-wide placement that
 * StatoPosizionamento returns. FirmaPdf reads a placement back to put the stamp picture on the
 * page, after turning the picture into JPEG bytes when needed. ControllaPdf works from the same
 * PDF facts and chooses between refusing, asking and signing.
 */
#include "uFirmaPAdES.h"

#include "SignedDataBuilder.h"
#include "uGlobalDefinitions.h"
#include "uLogger.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <cmath>
#include <cstdlib>

namespace telvar {

namespace {

// Unit name written with every log line of this file.
const QString kUnit = QStringLiteral("FirmaPAdESNew");

QString NomeTraVirgolette(const QString& inputFile)
{
    return QLatin1Char('"') + QFileInfo(inputFile).fileName() + QLatin1Char('"');
}

// Tests for the JPEG start-of-image marker FF D8; a buffer of three bytes or fewer counts as not
// JPEG.
bool IsJpeg(const QByteArray& bytes)
{
    return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8;
}

} // namespace

// One placement per process, built on the first call; every caller reads and writes the same
// object, so a placement stays available from one document to the next.
TStatoPosizionamento& StatoPosizionamento()
{
    static TStatoPosizionamento state;
    return state;
}

// Returns a 1-based page. Zero and positive values count from the first page and wrap around;
// negative ones count back from the last. With 5 pages: 0 gives 1, 7 gives 3, -1 gives 5, -2 gives
// 4, -6 gives 5. A document without pages gives 1.
int PaginaConfigurata(int padesPagePos, int pageCount)
{
    if (pageCount < 1)
        return 1;
    if (padesPagePos >= 0)
        return padesPagePos % pageCount + 1;
    return pageCount - (std::abs(padesPagePos) - 1) % pageCount;
}

// Positive positions are measured from the near edge and pulled back when the stamp would pass the
// far one (500 with size 144 on 595 gives 451). Zero and negative ones are measured back from the
// far edge (-200 gives 395), and an offset smaller than the stamp puts it flush with that edge (0
// or -100 gives 451).
int CoordinataConfigurata(int position, int dimension, int pageSize)
{
    if (position > 0)
        return position + dimension > pageSize ? pageSize - dimension : position;
    return std::abs(position) < dimension ? pageSize - dimension : pageSize + position;
}

// pagina is 1-based and must be within facts.pages. The sizes come straight from the
// configuration; only the corner is fitted to the displayed page.
void PosizioneConfigurata(TStatoPosizionamento& placement, const engine::pdf::PdfFacts& facts, int pagina)
{
    const engine::pdf::PageFacts& page = facts.pages[static_cast<std::size_t>(pagina - 1)];
    placement.Pagina = pagina;
    placement.Larghezza = GV.PadesDimensionX;
    placement.Altezza = GV.PadesDimensionY;
    placement.X = CoordinataConfigurata(GV.PadesPositionX, GV.PadesDimensionX, page.displayedWidth());
    placement.Y = CoordinataConfigurata(GV.PadesPositionY, GV.PadesDimensionY, page.displayedHeight());
}

// A page counts as another format when its rotation differs or either side differs by more than 20
// units, so small size differences keep a remembered placement.
bool FormatoPaginaDiverso(const TStatoPosizionamento& remembered, int rotation, int height, int width)
{
    return remembered.RotazionePagina != rotation || std::abs(remembered.AltezzaPagina - height) > 20 ||
           std::abs(remembered.LarghezzaPagina - width) > 20;
}

// Converts a 1-based page to the engine's 0-based index; a page outside 1..pageCount falls back to
// the last page.
int IndicePaginaWidget(int page, int pageCount)
{
    if (page < 1 || page > pageCount)
        return pageCount - 1;
    return page - 1;
}

// Height that keeps the picture's proportions at the given width, truncated: width 144 with a 600
// x 400 picture gives 96. A picture without size gives 0.
int AltezzaTimbro(int stampWidth, int pictureWidth, int pictureHeight)
{
    if (pictureWidth <= 0 || pictureHeight <= 0)
        return 0;
    const double ratio = double(pictureWidth) / double(pictureHeight);
    return static_cast<int>(std::trunc(stampWidth / ratio));
}

EsitoControlliPdf ControllaPdf(const engine::pdf::PdfFacts& facts, bool padesMultifirma, bool padesAllertMultifirma)
{
    // A certification signature that allows no change protects the file just as permissions do.
    if (!facts.unrestricted() || facts.certifiedNoChanges)
        return EsitoControlliPdf::Protetto;
    // Protection is checked first, so a protected file never reaches the multi-signature question.
    if (facts.signatureCount > 0) {
        if (!padesMultifirma)
            return EsitoControlliPdf::GiaFirmatoSenzaMultifirma;
        if (padesAllertMultifirma)
            return EsitoControlliPdf::ChiediConferma;
    }
    return EsitoControlliPdf::Firmabile;
}

QString MessaggioFileProtetto(const QString& inputFile)
{
    return QStringLiteral("Il file ") + NomeTraVirgolette(inputFile) +
           QStringLiteral(" è protetto. Non è possibile firmarlo.");
}

QString MessaggioGiaFirmato(const QString& inputFile)
{
    return QStringLiteral("Il documento ") + NomeTraVirgolette(inputFile) +
           QStringLiteral(" è gia firmato e l'opzione di multi firma è disattiva.") + QStringLiteral("\r\n") +
           QStringLiteral("Non posso firmarlo nuovamente.");
}

QString DomandaGiaFirmato()
{
    return QStringLiteral("Il file è già firmato. Si vuole procedere con la firma?");
}

engine::Result<engine::pdf::SignedPdf> FirmaPdf(const QString& inputFile, const QString& outputFile, bool visible,
                                                const TStatoPosizionamento& placement, const QString& stampFile,
                                                const QDateTime& signingTime, engine::SignatureDevice& device,
                                                bool altezzaDaPosizionamento)
{
    LogScope scope(kUnit, QStringLiteral("FirmaPdf"));
    // The facts are read here only for the page count that fits the stored page to this document.
    auto facts = engine::pdf::ReadPdfFacts(inputFile.toStdString());
    if (!facts)
        return facts.error();

    engine::pdf::PadesSignRequest request;
    request.inputPath = inputFile.toStdString();
    request.outputPath = outputFile.toStdString();
    request.pageIndex = IndicePaginaWidget(placement.Pagina, facts->pageCount());
    // Whole seconds since the epoch; parts of a second are dropped.
    request.signingTime = static_cast<std::time_t>(signingTime.toSecsSinceEpoch());

    if (visible) {
        QFile file(stampFile);
        if (!file.open(QIODevice::ReadOnly))
            return engine::Error{engine::ErrorCode::Io, "cannot read the stamp picture " + stampFile.toStdString()};
        QByteArray bytes = file.readAll();
        QImage picture;
        // Decoding rejects a file that is not a picture and gives the size used when the height is
        // derived.
        if (!picture.loadFromData(bytes))
            return engine::Error{engine::ErrorCode::InvalidInput, "the stamp picture is not readable"};
        if (!IsJpeg(bytes)) { // the widget shows a JPEG
            bytes.clear();
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            // RGB32 drops any alpha before encoding at quality 95; the encoded bytes replace the
            // file's bytes.
            picture.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 95);
        }
        engine::pdf::VisibleStamp stamp;
        stamp.x = placement.X;
        stamp.y = placement.Y;
        stamp.width = placement.Larghezza;
        // When the height is not taken from the placement it follows the picture's ratio at the
        // placement width, so the picture keeps its proportions.
        stamp.height = altezzaDaPosizionamento ? placement.Altezza
                                               : AltezzaTimbro(placement.Larghezza, picture.width(), picture.height());
        stamp.space = engine::pdf::PlacementSpace::Displayed;
        stamp.jpeg.assign(bytes.begin(), bytes.end());
        request.stamp = std::move(stamp);
    }

    engine::SignedDataOptions options;
    options.includeSigningTime = false; // the PDF's /M carries the time
    // The engine hands the document digest to this callback, which builds the detached signature
    // with the device.
    auto result = engine::pdf::SignPdf(request, [&](std::span<const std::uint8_t> digest) {
        return engine::SignedDataBuilder::BuildDetached(digest, device, options);
    });
    // A failure is logged here and still returned as it is, so the caller decides what to tell the
    // user.
    if (!result)
        WriteExceptionLine(kUnit, QStringLiteral("FirmaPdf"), QStringLiteral("Exception"),
                           QString::fromStdString(result.error().message));
    return result;
}

} // namespace telvar
