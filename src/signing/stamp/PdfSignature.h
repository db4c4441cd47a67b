#pragma once

#include "signing/engine/SignatureDevice.h"
#include "signing/engine/pdf/PadesWriter.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace telvar {

// The page (from 0) that carries the widget: page 0 or beyond the last one gives the last page.
int IndicePaginaWidget(int page, int pageCount);

// Signs one PDF into `outputFile` with the CMS made by `device` (no signing-time attribute: the
// PDF's /M carries the time). The widget goes on `page` (from 1, as IndicePaginaWidget reads it)
// and shows `stamp` when one is given; without it the signature is invisible. Plain Qt Core: the
// command line signs invisible PDFs with it without loading any image library.
engine::Result<engine::pdf::SignedPdf> SignPdfOnPage(const QString& inputFile, const QString& outputFile, int page,
                                                     std::optional<engine::pdf::VisibleStamp> stamp,
                                                     const QDateTime& signingTime, engine::SignatureDevice& device);

} // namespace telvar
