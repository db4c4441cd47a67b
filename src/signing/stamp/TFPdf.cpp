/*
 * Pairs two readings of one PDF: the facts from ReadPdfFacts answer page count, size and rotation,
 * and a QPdfDocument renders the pages. Open replaces any previous document and keeps the new one
 * only when both readers open it and agree on the page count. Until then, and after Close, the
 * queries find no pages and render nothing.
 */
#include "signing/stamp/TFPdf.h"

#include <QPainter>
#include <QPdfDocument>

#include <cmath>

namespace telvar {

TFPdf::TFPdf() = default;
TFPdf::~TFPdf() = default;

bool TFPdf::Open(const QString& fileName, QString* errorText)
{
    // Closing first means a failed Open leaves the object inactive instead of holding the previous
    // file.
    Close();
    auto facts = engine::pdf::ReadPdfFacts(fileName.toStdString());
    if (!facts) {
        if (errorText)
            *errorText = QString::fromStdString(facts.error().message);
        return false;
    }
    auto document = std::make_unique<QPdfDocument>();
    if (const auto status = document->load(fileName); status != QPdfDocument::Error::None) {
        if (errorText)
            *errorText = QStringLiteral("the page renderer cannot open %1 (error %2)")
                             .arg(fileName)
                             .arg(static_cast<int>(status));
        return false;
    }
    // With equal counts a page index is valid for both the facts and the renderer.
    if (document->pageCount() != facts->pageCount()) {
        if (errorText)
            *errorText =
                QStringLiteral("%1: the page renderer and the reader disagree on the page count").arg(fileName);
        return false;
    }
    // The members change only after every check passed.
    m_facts = std::move(facts.value());
    m_document = std::move(document);
    return true;
}

void TFPdf::Close()
{
    if (m_document)
        m_document->close();
    m_document.reset();
    m_facts = {};
}

QSize TFPdf::PageSize(int page) const
{
    if (page < 0 || page >= PageCount())
        return {};
    const auto& p = m_facts.pages[static_cast<std::size_t>(page)];
    return {p.displayedWidth(), p.displayedHeight()};
}

int TFPdf::PageRotation(int page) const
{
    if (page < 0 || page >= PageCount())
        return 0;
    return m_facts.pages[static_cast<std::size_t>(page)].rotation;
}

QImage TFPdf::RenderPage(int page, double dotsPerInch) const
{
    if (!m_document || page < 0 || page >= PageCount() || dotsPerInch <= 0)
        return {};
    // The renderer lays the page out as shown; its own size keeps fractions of a point.
    const QSizeF points = m_document->pagePointSize(page);
    // Example: 595 points at 144 dots per inch are 1190 pixels.
    const QSize pixels(static_cast<int>(std::lround(points.width() * dotsPerInch / 72.0)),
                       static_cast<int>(std::lround(points.height() * dotsPerInch / 72.0)));
    QImage image = m_document->render(page, pixels);
    if (image.isNull())
        return {};
    // Drawing onto an opaque white RGB32 image turns any transparent pixels of the render white.
    QImage onWhite(image.size(), QImage::Format_RGB32);
    onWhite.fill(Qt::white);
    QPainter(&onWhite).drawImage(0, 0, image);
    return onWhite;
}

} // namespace telvar
