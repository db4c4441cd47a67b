#pragma once

#include "signing/engine/pdf/PdfFacts.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

class QPdfDocument;

namespace telvar {

// A PDF opened for the signers and the placement window: its facts (pages, rotation, protection,
// signatures) read through qpdf, and its pages rendered through Qt PDF.
class TFPdf {
public:
    TFPdf();
    ~TFPdf();
    TFPdf(const TFPdf&) = delete;
    TFPdf& operator=(const TFPdf&) = delete;

    // Opens the file for reading; false with the reason in errorText. A file that needs a password
    // or cannot be read is refused.
    bool Open(const QString& fileName, QString* errorText = nullptr);
    void Close();
    bool Active() const { return m_document != nullptr; }

    int PageCount() const { return m_facts.pageCount(); }
    // Page size in whole points as the page is shown (after its rotation); page counted from 0.
    QSize PageSize(int page) const;
    // The page's rotation as quarter turns clockwise, 0..3.
    int PageRotation(int page) const;

    // The page as it is shown, at the given resolution, on white; a null image for a bad page.
    QImage RenderPage(int page, double dotsPerInch) const;

private:
    std::unique_ptr<QPdfDocument> m_document;
    engine::pdf::PdfFacts m_facts;
};

} // namespace telvar
