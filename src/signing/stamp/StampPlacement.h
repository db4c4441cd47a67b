#pragma once

#include "signing/engine/SignatureDevice.h"
#include "signing/engine/pdf/PadesWriter.h"
#include "signing/engine/pdf/PdfFacts.h"
#include "signing/stamp/PdfSignature.h"

#include <QDateTime>
#include <QString>

namespace telvar {

// The placement state shared with the placement window: position and size in PDF points (origin at
// the lower-left corner of the page as shown), the page (from 1), the keep-for-all-documents flag
// and the format of the page on which the stamp was last placed.
struct TStatoPosizionamento {
    int X = 0;
    int Y = 0;
    int Pagina = 0;
    int Larghezza = 0;
    int Altezza = 0;
    bool MantieniPerTutti = false;
    int RotazionePagina = 0; // 0..3
    int AltezzaPagina = 0;   // truncated to whole points
    int LarghezzaPagina = 0;
};

// The configured page (from 1): 0 the first, -1 the last, wrapping round the document.
int PaginaConfigurata(int padesPagePos, int pageCount);
// The configured X (or Y): positive from the left (bottom) edge, zero or negative from the far edge;
// kept inside the page for a stamp of the given size.
int CoordinataConfigurata(int position, int dimension, int pageSize);
// The configured stamp position and size in points (PadesPositionX/Y, PadesDimensionX/Y).
struct TPosizioneTimbro {
    int positionX = 0;
    int positionY = 0;
    int width = 0;
    int height = 0;
};
// Puts the stamp of the configured size at the configured position on `pagina` (from 1) of the
// document described by `facts`; the other members of `placement` are left as they are.
void PosizioneConfigurata(TStatoPosizionamento& placement, const engine::pdf::PdfFacts& facts, int pagina,
                          const TPosizioneTimbro& configured);
// Another rotation, or a height or width that differs by more than 20 points.
bool FormatoPaginaDiverso(const TStatoPosizionamento& remembered, int rotation, int height, int width);
// The stamp's height in points follows the picture's proportions, not the configured height.
int AltezzaTimbro(int stampWidth, int pictureWidth, int pictureHeight);

// Signs one PDF into `outputFile`: a visible widget showing `stampFile` at the placement, or an
// invisible signature on the placement's page; the CMS is made by `device` without signing-time.
// The picture is read with Qt Gui; an invisible signature alone needs only SignPdfOnPage.
// The stamp's height follows the picture's proportions unless `altezzaDaPosizionamento` asks for
// the placement's height (a rectangle given by the user).
engine::Result<engine::pdf::SignedPdf> FirmaPdf(const QString& inputFile, const QString& outputFile, bool visible,
                                                const TStatoPosizionamento& placement, const QString& stampFile,
                                                const QDateTime& signingTime, engine::SignatureDevice& device,
                                                bool altezzaDaPosizionamento = false);

} // namespace telvar
