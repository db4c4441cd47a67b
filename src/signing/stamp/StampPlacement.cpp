/*
 * Turns the configured stamp settings into a placement on a real page and signs the PDF with it.
 * PaginaConfigurata and CoordinataConfigurata resolve values that may be counted from the end, and
 * PosizioneConfigurata applies them using the page's displayed size. FirmaPdf reads the stamp
 * picture, re-encodes it as JPEG when it is another format, sizes the stamp and passes it to
 * SignPdfOnPage.
 */
#include "signing/stamp/StampPlacement.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#include <cmath>
#include <cstdlib>

namespace telvar {

namespace {

bool IsJpeg(const QByteArray& bytes)
{
    // A JPEG starts with the bytes FF D8; more than three bytes are required before they are
    // looked at.
    return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8;
}

} // namespace

int PaginaConfigurata(int padesPagePos, int pageCount)
{
    if (pageCount < 1)
        return 1;
    if (padesPagePos >= 0)
        return padesPagePos % pageCount + 1;
    // Example: -1 gives the last page, and -12 on 10 pages gives 10 - 1 = 9.
    return pageCount - (std::abs(padesPagePos) - 1) % pageCount;
}

int CoordinataConfigurata(int position, int dimension, int pageSize)
{
    // Example: 500 with a 150-point stamp on a 595-point page is pulled back to 445.
    if (position > 0)
        return position + dimension > pageSize ? pageSize - dimension : position;
    // Example: -100 with a 150-point stamp gives 445, flush with the far edge, and so does 0; -200
    // gives 395.
    return std::abs(position) < dimension ? pageSize - dimension : pageSize + position;
}

void PosizioneConfigurata(TStatoPosizionamento& placement, const engine::pdf::PdfFacts& facts, int pagina,
                          const TPosizioneTimbro& configured)
{
    // pagina counts from 1 and must be within the document's pages.
    const engine::pdf::PageFacts& page = facts.pages[static_cast<std::size_t>(pagina - 1)];
    placement.Pagina = pagina;
    placement.Larghezza = configured.width;
    placement.Altezza = configured.height;
    placement.X = CoordinataConfigurata(configured.positionX, configured.width, page.displayedWidth());
    placement.Y = CoordinataConfigurata(configured.positionY, configured.height, page.displayedHeight());
}

bool FormatoPaginaDiverso(const TStatoPosizionamento& remembered, int rotation, int height, int width)
{
    return remembered.RotazionePagina != rotation || std::abs(remembered.AltezzaPagina - height) > 20 ||
           std::abs(remembered.LarghezzaPagina - width) > 20;
}

int AltezzaTimbro(int stampWidth, int pictureWidth, int pictureHeight)
{
    if (pictureWidth <= 0 || pictureHeight <= 0)
        return 0;
    const double ratio = double(pictureWidth) / double(pictureHeight);
    // Example: a 200-point stamp of a 600 x 300 picture is 100 points high.
    return static_cast<int>(std::trunc(stampWidth / ratio));
}

engine::Result<engine::pdf::SignedPdf> FirmaPdf(const QString& inputFile, const QString& outputFile, bool visible,
                                                const TStatoPosizionamento& placement, const QString& stampFile,
                                                const QDateTime& signingTime, engine::SignatureDevice& device,
                                                bool altezzaDaPosizionamento)
{
    std::optional<engine::pdf::VisibleStamp> stamp;
    if (visible) {
        QFile file(stampFile);
        if (!file.open(QIODevice::ReadOnly))
            return engine::Error{engine::ErrorCode::Io, "cannot read the stamp picture " + stampFile.toStdString()};
        QByteArray bytes = file.readAll();
        // The picture's size from its header: a JPEG, as the composer writes it, is embedded as it
        // is and never decoded here.
        QSize size;
        {
            QBuffer header(&bytes);
            header.open(QIODevice::ReadOnly);
            // QImageReader reads the size from the header; an unknown format or a header without a
            // size gives an invalid size.
            size = QImageReader(&header).size();
        }
        if (!size.isValid())
            return engine::Error{engine::ErrorCode::InvalidInput, "the stamp picture is not readable"};
        if (!IsJpeg(bytes)) { // the widget shows a JPEG
            QImage picture;
            if (!picture.loadFromData(bytes))
                return engine::Error{engine::ErrorCode::InvalidInput, "the stamp picture is not readable"};
            bytes.clear();
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            // Converting to RGB32 drops any alpha channel before the JPEG is written at quality
            // 95.
            picture.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 95);
        }
        stamp.emplace();
        stamp->x = placement.X;
        stamp->y = placement.Y;
        stamp->width = placement.Larghezza;
        stamp->height = altezzaDaPosizionamento ? placement.Altezza
                                                : AltezzaTimbro(placement.Larghezza, size.width(), size.height());
        // Coordinates are in the page as shown, as TStatoPosizionamento keeps them.
        stamp->space = engine::pdf::PlacementSpace::Displayed;
        stamp->jpeg.assign(bytes.begin(), bytes.end());
    }
    // When not visible, stamp stays empty and the signature has no picture on the chosen page.
    return SignPdfOnPage(inputFile, outputFile, placement.Pagina, std::move(stamp), signingTime, device);
}

} // namespace telvar
