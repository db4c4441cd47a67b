/*
 * Signs a PDF with a PAdES signature whose CMS comes from the device. SignPdfOnPage fills a
 * PadesSignRequest and passes SignPdf a callback that turns the digest SignPdf supplies into
 * detached signed data. IndicePaginaWidget maps the requested page, counted from 1, onto the page
 * count the writer finds.
 */
#include "signing/stamp/PdfSignature.h"

#include "foundation/uLogger.h"
#include "signing/engine/cms/SignedDataBuilder.h"

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("FirmaPAdESNew");

} // namespace

int IndicePaginaWidget(int page, int pageCount)
{
    // Example: with 5 pages, page 3 gives index 2, while 0 or 7 gives 4, the last page. A
    // pageCount of 0 gives -1.
    if (page < 1 || page > pageCount)
        return pageCount - 1;
    return page - 1;
}

engine::Result<engine::pdf::SignedPdf> SignPdfOnPage(const QString& inputFile, const QString& outputFile, int page,
                                                     std::optional<engine::pdf::VisibleStamp> stamp,
                                                     const QDateTime& signingTime, engine::SignatureDevice& device)
{
    LogScope scope(kUnit, QStringLiteral("FirmaPdf"));
    engine::pdf::PadesSignRequest request;
    request.inputPath = inputFile.toStdString();
    request.outputPath = outputFile.toStdString();
    // The page comes from the signer's own parse of the file: one parse per signature.
    request.pageFor = [page](int pageCount) { return IndicePaginaWidget(page, pageCount); };
    // Only whole seconds are kept; any fraction in the QDateTime is dropped.
    request.signingTime = static_cast<std::time_t>(signingTime.toSecsSinceEpoch());
    request.stamp = std::move(stamp);

    engine::SignedDataOptions options;
    options.includeSigningTime = false; // the PDF's /M carries the time
    auto result = engine::pdf::SignPdf(request, [&](std::span<const std::uint8_t> digest) {
        return engine::SignedDataBuilder::BuildDetached(digest, device, options);
    });
    if (!result)
        WriteExceptionLine(kUnit, QStringLiteral("FirmaPdf"), QStringLiteral("Exception"),
                           QString::fromStdString(result.error().message));
    return result;
}

} // namespace telvar
