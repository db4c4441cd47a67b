#pragma once

// The input digest and the per-document key that the QR code of a Telvar stamp carries, read back
// from the rendered page of a signed PDF: the independent proof that whoever reads the stamp can open
// the archived copy. ConfigureTelvarStamp sets the placement it reads at: the last page, the stamp
// `stampWidth` points wide at the right edge, 60 points above the bottom, with the certificate's data.
// Header-only; a test that uses it links zxing, the engine's PDF facts and the stamp library.

#include "PdfTestSupport.h"
#include "QrDecode.h"
#include "foundation/uGlobalDefinitions.h"
#include "signing/engine/pdf/PdfFacts.h"
#include "signing/stamp/StampPlacement.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

namespace telvar::test {

struct TelvarQrKey {
    QString digest; // upper-case hex SHA-256 of the unsigned input
    QByteArray key; // the 32-byte key of the archived copy
};

// A stamp wide enough (400 points) for its QR code to read back from a 72 dpi rendering.
inline constexpr int kTelvarTestStampWidth = 400;

inline void ConfigureTelvarStamp(TRec_GV& gv, int stampWidth = kTelvarTestStampWidth)
{
    gv.PadesVisibileSignature = 2; // visible, at the configured position
    gv.PadesPagePos = -1;          // last page
    gv.PadesPositionX = -100;      // from the right edge
    gv.PadesPositionY = 60;
    gv.PadesDimensionX = stampWidth;
    gv.PadesDimensionY = 100;
    gv.PadesMultifirma = false;
    gv.PadesAllertMultifirma = false;
    gv.GetDataFromCert = true;
    gv.GetDataFromForm = false;
    gv.GetDataFromImmage = false;
}

inline std::optional<TelvarQrKey> ReadTelvarQrKey(const QString& signedPdf, const QString& workDir,
                                                  int stampWidth = kTelvarTestStampWidth)
{
    auto facts = engine::pdf::ReadPdfFacts(signedPdf.toStdString());
    if (!facts || facts->pageCount() < 1)
        return std::nullopt;
    const QImage shown = RenderPage(signedPdf, facts->pageCount(), workDir);
    const int x = facts->pages.back().displayedWidth() - stampWidth;
    const int height = AltezzaTimbro(stampWidth, 600, 274); // the Telvar seal is 600 x 274
    const QString qr = DecodeQr(shown.copy(QRect(x - 4, shown.height() - 60 - height - 4, stampWidth + 8, height + 8)));
    const QStringList fields = qr.split(QLatin1Char(';'));
    const qsizetype at = fields.indexOf(QStringLiteral("SQ:0306"));
    if (at <= 0 || fields.size() < at + 5)
        return std::nullopt;
    return TelvarQrKey{fields[at + 1], QByteArray::fromBase64(fields[at + 2].toLatin1())};
}

} // namespace telvar::test
