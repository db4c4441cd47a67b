#pragma once

// The input digest and the per-document key that the QR code of a Telvar stamp carries, read back
// from the rendered page of a signed PDF: the independent proof that whoever reads the stamp can open
// the archived copy. For the placement the Telvar tests configure: the last page, the stamp
// `stampWidth` points wide at the right edge, 60 points above the bottom, the Telvar seal's shape.
// Header-only; a test that uses it links zxing, the engine's PDF facts and the stamp library.

#include "PdfTestSupport.h"
#include "QrDecode.h"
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

inline std::optional<TelvarQrKey> ReadTelvarQrKey(const QString& signedPdf, int stampWidth, const QString& workDir)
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
