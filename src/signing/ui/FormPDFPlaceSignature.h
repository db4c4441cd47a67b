#pragma once

#include "app/uShellServices.h"
#include "signing/stamp/StampGeometry.h"

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <memory>

class QCheckBox;
class QPdfDocument;
class QPushButton;
class QSpinBox;

namespace telvar {

class TPaginaPdfView;

// The stamp placement window: one page of the PDF about to be signed with the stamp as a red
// rectangle. Dragging outside the rectangle moves it, dragging inside resizes it; the page
// selector shows another page. Created once and reused: the caller hands the file's data with
// Prepara and sets the re-initialisation flag before each showing. exec() gives 1 (OK) or 2.
class TFrmPDFPlaceSignature : public QDialog {
    Q_OBJECT
public:
    explicit TFrmPDFPlaceSignature(QWidget* parent = nullptr);
    ~TFrmPDFPlaceSignature() override;

    void Prepara(const TRichiestaPosizionamento& request);
    void SetReinizializza(bool reinit) { m_reinizializza = reinit; }
    bool Reinizializza() const { return m_reinizializza; }
    // The placement handed back by OK.
    const TPosizionamentoScelto& Scelto() const { return m_scelto; }
    // The screen size the scale is computed for; an empty size takes the window's screen.
    void SetDimensioneSchermo(QSize screen) { m_schermo = screen; }

    // What the tests read: the scale, the rectangle in pixels and the stamp size in points.
    float Scala() const { return m_scala; }
    stamp::RettangoloPixel Rettangolo() const { return m_rect; }
    QSize DimensioneTimbro() const { return {m_w, m_h}; }
    QSize DimensionePaginaPixel() const { return m_pixelPagina; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void reject() override;

private:
    friend class TPaginaPdfView;
    void FormActivate();
    void MostraPagina(int page);
    void ImgPaginaPdfMouseMove(QPoint pos, Qt::MouseButtons buttons);
    void ImgPaginaPdfMouseLeave();
    void AggiornaHover(QPoint pos);
    void Sb_SelettorePaginaChange(int value);
    void Sb_OKPositionClick();
    void Sb_GetConfiPositionClick();
    void Bt_AnnullaFirmaClick();
    void DimensioneDaConfigurazione();
    QSize Schermo() const;

    TPaginaPdfView* ImgPaginaPdf = nullptr;
    QCheckBox* Cb_MantieniPerTuttiDocumenti = nullptr;
    QCheckBox* Cb_SalvaInConfigurazione = nullptr;
    QSpinBox* Sb_SelettorePagina = nullptr;
    QPushButton* Sb_OkPosition = nullptr;
    QPushButton* Sb_Riposiziona = nullptr;
    QPushButton* Sb_AnnullaFirma = nullptr;
    QWidget* m_pannello = nullptr;
    // The page renderer: only the document's page count and the shown page are read, so a long
    // document opens as fast as a short one (the signer has already checked the whole file).
    std::unique_ptr<QPdfDocument> FPdf;

    TRichiestaPosizionamento m_richiesta;
    TPosizionamentoScelto m_scelto;
    bool m_reinizializza = true;
    bool m_mostrata = false; // a page is shown
    QSize m_schermo;

    float m_scala = 1;
    QSizeF m_paginaEsatta; // the shown page in points
    QSize m_paginaPunti;   // the same, truncated to whole points
    QSize m_pixelPagina;   // the shown page in pixels
    QImage m_paginaPulita; // the rendered page without the rectangle
    stamp::RettangoloPixel m_rect;
    int m_w = 0; // stamp size in points
    int m_h = 0;
    double m_ratio = 1;
    int m_X = 0; // chosen position in points
    int m_Y = 0;
    bool m_dentro = false; // the pointer was inside the rectangle at the last hover
    QPoint m_ultimoPunto;
};

// The shown page: paints the clean page and the rectangle, hands the pointer to the window.
class TPaginaPdfView : public QWidget {
    Q_OBJECT
public:
    explicit TPaginaPdfView(TFrmPDFPlaceSignature* form);
    // The page as painted, with the rectangle.
    QImage Immagine() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    TFrmPDFPlaceSignature* m_form;
};

} // namespace telvar
