/*
 * Shows one page of a PDF, scaled to fit the screen, with a red rectangle for the signature stamp,
 * and returns where the user placed it. Dragging from outside the rectangle moves it and dragging
 * from inside resizes it. TPaginaPdfView is a child widget that forwards mouse events to the form
 * and paints the form's clean page image with `m_rect` drawn on top. `Prepara` stores the request
 * before each showing. Showing the window runs `FormActivate`, which calls `MostraPagina` to open
 * the file, render the page and size the window. OK fills `m_scelto`, can write the placement into
 * `GV` and ends with 1; cancel or close ends with 2.
 */
#include "signing/ui/FormPDFPlaceSignature.h"

#include "app/UserPrompts.h"
#include "app/session/ConfigurationSave.h"
#include "app/uTipoFirma.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("FormPDFPlaceSignature");
constexpr int kAltezzaPannello = 40;

// While a batch runs its hourglass is an application cursor; the window's shapes replace the top
// of that stack (its opener pushes one for the window) instead of hiding under it.
void ImpostaCursore(QWidget* view, Qt::CursorShape shape)
{
    if (QGuiApplication::overrideCursor())
        QGuiApplication::changeOverrideCursor(QCursor(shape));
    else
        view->setCursor(shape);
}

} // namespace

TPaginaPdfView::TPaginaPdfView(TFrmPDFPlaceSignature* form) : QWidget(form), m_form(form)
{
    setObjectName(QStringLiteral("ImgPaginaPdf"));
    setMouseTracking(true);
}

QImage TPaginaPdfView::Immagine() const
{
    // A copy, so drawing the rectangle never touches `m_paginaPulita`. When no page has been
    // rendered the null image is returned unpainted.
    QImage page = m_form->m_paginaPulita.copy();
    if (page.isNull())
        return page;
    QPainter painter(&page);
    painter.setPen(QPen(QColor(255, 0, 0), 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    const auto& r = m_form->m_rect;
    // `m_rect.y` is the rectangle's bottom edge in pixels, so the top is `y - height`: y 300 and
    // height 80 draw from 220 to 300.
    painter.drawRect(QRectF(r.x, r.y - r.height, r.width, r.height));
    return page;
}

void TPaginaPdfView::paintEvent(QPaintEvent*)
{
    // The clean page is drawn again each time, so the rectangle never leaves a trace.
    QPainter(this).drawImage(0, 0, Immagine());
}

void TPaginaPdfView::mousePressEvent(QMouseEvent* event)
{
    // The hover state just before the press decides between moving and resizing.
    if (event->button() == Qt::LeftButton)
        m_form->AggiornaHover(event->position().toPoint());
}

void TPaginaPdfView::mouseMoveEvent(QMouseEvent* event)
{
    // All held buttons are passed on; the move handler drags only when the left button alone is
    // held.
    m_form->ImgPaginaPdfMouseMove(event->position().toPoint(), event->buttons());
}

void TPaginaPdfView::leaveEvent(QEvent*)
{
    m_form->ImgPaginaPdfMouseLeave();
}

TFrmPDFPlaceSignature::TFrmPDFPlaceSignature(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmPDFPlaceSignature"));
    setWindowTitle(QStringLiteral("Selezionare la posizione della firma"));
    setModal(true);

    ImgPaginaPdf = new TPaginaPdfView(this);

    auto* panel = new QWidget(this);
    m_pannello = panel;
    panel->setObjectName(QStringLiteral("PanelBottom"));
    // The window size in `MostraPagina` adds this fixed height to the page height.
    panel->setFixedHeight(kAltezzaPannello);
    Cb_MantieniPerTuttiDocumenti = new QCheckBox(QStringLiteral("Mantieni per i tutti documenti"), panel);
    Cb_MantieniPerTuttiDocumenti->setObjectName(QStringLiteral("Cb_MantieniPerTuttiDocumenti"));
    Cb_MantieniPerTuttiDocumenti->setToolTip(
        QStringLiteral("Mantine la posizione della firma per tutti i documenti selezionati che verranno firmati "
                       "senza più chiedere il posizionamento."));
    Cb_SalvaInConfigurazione = new QCheckBox(QStringLiteral("Salva nella configurazione"), panel);
    Cb_SalvaInConfigurazione->setObjectName(QStringLiteral("Cb_SalvaInConfigurazione"));
    Cb_SalvaInConfigurazione->setToolTip(
        QStringLiteral("Salva la posizione della firma nella configurazione in modo da proporla per ogni documento."));
    Sb_SelettorePagina = new QSpinBox(panel);
    Sb_SelettorePagina->setObjectName(QStringLiteral("Sb_SelettorePagina"));
    Sb_SelettorePagina->setToolTip(QStringLiteral("Selezionare la pagina su cui firmare"));
    Sb_SelettorePagina->setMinimum(1);
    Sb_OkPosition = new QPushButton(QStringLiteral("OK"), panel);
    Sb_OkPosition->setObjectName(QStringLiteral("Sb_OkPosition"));
    Sb_OkPosition->setToolTip(QStringLiteral("Procedere con la firma"));
    Sb_OkPosition->setDefault(true);
    Sb_Riposiziona = new QPushButton(QStringLiteral("Riposiziona"), panel);
    Sb_Riposiziona->setObjectName(QStringLiteral("Sb_Riposiziona"));
    Sb_Riposiziona->setToolTip(QStringLiteral("Riposiziona ai valori salvati nel setup"));
    Sb_AnnullaFirma = new QPushButton(QStringLiteral("Annulla"), panel);
    Sb_AnnullaFirma->setObjectName(QStringLiteral("Sb_AnnullaFirma"));
    Sb_AnnullaFirma->setToolTip(QStringLiteral("Annullla la firma"));

    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(4, 0, 4, 0);
    // The two check boxes one above the other, so an A4 page's width holds the whole panel.
    auto* checks = new QVBoxLayout;
    checks->setSpacing(0);
    checks->addWidget(Cb_MantieniPerTuttiDocumenti);
    checks->addWidget(Cb_SalvaInConfigurazione);
    row->addLayout(checks);
    row->addWidget(Sb_SelettorePagina);
    row->addStretch();
    row->addWidget(Sb_OkPosition);
    row->addWidget(Sb_Riposiziona);
    row->addWidget(Sb_AnnullaFirma);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 8);
    layout->addWidget(ImgPaginaPdf, 0, Qt::AlignHCenter | Qt::AlignTop);
    layout->addStretch();
    layout->addWidget(panel);

    // `valueChanged` also fires on programmatic `setValue`. Every such call elsewhere is wrapped
    // in a `QSignalBlocker` so it does not render the page a second time.
    connect(Sb_SelettorePagina, &QSpinBox::valueChanged, this, &TFrmPDFPlaceSignature::Sb_SelettorePaginaChange);
    connect(Sb_OkPosition, &QPushButton::clicked, this, &TFrmPDFPlaceSignature::Sb_OKPositionClick);
    connect(Sb_Riposiziona, &QPushButton::clicked, this, &TFrmPDFPlaceSignature::Sb_GetConfiPositionClick);
    connect(Sb_AnnullaFirma, &QPushButton::clicked, this, &TFrmPDFPlaceSignature::Bt_AnnullaFirmaClick);
}

TFrmPDFPlaceSignature::~TFrmPDFPlaceSignature() = default;

void TFrmPDFPlaceSignature::Prepara(const TRichiestaPosizionamento& request)
{
    m_richiesta = request;
    // Clears the previous result so a cancel after a new request returns no stale position.
    m_scelto = {};
}

QSize TFrmPDFPlaceSignature::Schermo() const
{
    // A non-empty `m_schermo` takes the place of the real screen size; with no screen at all
    // 1024x768 is used.
    if (!m_schermo.isEmpty())
        return m_schermo;
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->size() : QSize(1024, 768);
}

void TFrmPDFPlaceSignature::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormActivate();
}

void TFrmPDFPlaceSignature::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // The document is dropped on every hide, so the next showing reopens `m_richiesta.fileName`.
    // Clearing `m_mostrata` makes page-box changes a no-op until a page is shown again.
    FPdf.reset();
    m_mostrata = false;
}

void TFrmPDFPlaceSignature::DimensioneDaConfigurazione()
{
    m_w = GV.PadesDimensionX;
    m_h = GV.PadesDimensionY;
    // Width over height: a 60 x 30 stamp gives 2.0. Zero or negative height, or a non-positive
    // ratio, falls back to 1.
    m_ratio = m_h > 0 ? double(m_w) / m_h : 1.0;
    if (m_ratio <= 0)
        m_ratio = 1.0;
}

void TFrmPDFPlaceSignature::FormActivate()
{
    LogScope scope(kUnit, QStringLiteral("FormActivate"));
    raise();
    activateWindow();
    // The flag is set only by OK and cancel. A showing that follows neither keeps the page range
    // and the stamp size the user last had.
    if (m_reinizializza) {
        m_reinizializza = false;
        m_paginaPulita = QImage();
        {
            const QSignalBlocker block(Sb_SelettorePagina);
            Sb_SelettorePagina->setMinimum(1);
            // At least 1, so a zero page count still gives a valid range; `MostraPagina` then sets
            // the document's real count.
            Sb_SelettorePagina->setMaximum(std::max(1, m_richiesta.pageCount));
            Sb_SelettorePagina->setValue(m_richiesta.pagina);
        }
        m_dentro = false;
        DimensioneDaConfigurazione();
    }
    // "Keep for all documents" starts unchecked at every showing.
    Cb_MantieniPerTuttiDocumenti->setChecked(false);
    MostraPagina(m_richiesta.pagina);
    // A page the renderer cannot show cannot be placed on: only cancel is left.
    for (QWidget* w : {static_cast<QWidget*>(Sb_OkPosition), static_cast<QWidget*>(Sb_Riposiziona),
                       static_cast<QWidget*>(Sb_SelettorePagina), static_cast<QWidget*>(Cb_SalvaInConfigurazione),
                       static_cast<QWidget*>(Cb_MantieniPerTuttiDocumenti)})
        w->setEnabled(m_mostrata);
}

void TFrmPDFPlaceSignature::MostraPagina(int page)
{
    if (!FPdf) {
        auto document = std::make_unique<QPdfDocument>();
        // On failure `FPdf` stays empty and `m_mostrata` false, so the next call tries to load the
        // file again.
        if (const auto status = document->load(m_richiesta.fileName); status != QPdfDocument::Error::None) {
            WriteExceptionLine(kUnit, QStringLiteral("MostraPagina"), QStringLiteral("Exception"),
                               QStringLiteral("the page renderer cannot open %1 (error %2)")
                                   .arg(m_richiesta.fileName)
                                   .arg(static_cast<int>(status)));
            m_mostrata = false;
            return;
        }
        FPdf = std::move(document);
    }
    const int pageCount = std::max(1, FPdf->pageCount());
    // A page outside the document is clamped: page 7 of a 5-page file shows page 5.
    page = std::clamp(page, 1, pageCount);
    {
        const QSignalBlocker block(Sb_SelettorePagina);
        Sb_SelettorePagina->setRange(1, pageCount);
        Sb_SelettorePagina->setValue(page);
    }
    // The renderer gives the page as it is shown (after its rotation).
    m_paginaEsatta = FPdf->pagePointSize(page - 1);
    m_paginaPunti = QSize(static_cast<int>(m_paginaEsatta.width()), static_cast<int>(m_paginaEsatta.height()));
    // The scale turns page points into screen pixels and is later used to turn pixel moves back
    // into points.
    m_scala = stamp::ScalaPagina(m_paginaEsatta.width(), m_paginaEsatta.height(), Schermo());
    m_pixelPagina = stamp::PaginaInPixel(m_paginaEsatta.width(), m_paginaEsatta.height(), m_scala);
    QImage page32(m_pixelPagina, QImage::Format_RGB32);
    // The white fill sits under the rendered page, so transparent areas show as white instead of
    // undefined pixels.
    page32.fill(Qt::white);
    const QImage rendered = FPdf->render(page - 1, m_pixelPagina);
    QPainter(&page32).drawImage(0, 0, rendered);
    m_paginaPulita = page32;

    ImgPaginaPdf->setFixedSize(m_pixelPagina);
    // A narrow page still leaves the bottom panel room for its texts; the page is then centred.
    const int panelWidth = m_pannello->sizeHint().width() + 24;
    // Page width plus 25, but never narrower than the panel plus 24. A 600 x 800 page with a
    // 500-wide panel gives 625 x 885.
    const QSize client(std::max(m_pixelPagina.width() + 25, panelWidth),
                       kAltezzaPannello + m_pixelPagina.height() + 45);
    setFixedSize(client);
    if (const QScreen* s = screen()) {
        const QRect area = s->geometry();
        move(area.x() + (area.width() - client.width()) / 2, area.y() + (area.height() - client.height()) / 2);
    }

    // The rectangle and `m_X`/`m_Y` restart from the requested position with the current size, so
    // changing page drops any drag made on the previous page.
    m_rect = stamp::RettangoloDaPunti(m_richiesta.X, m_richiesta.Y, m_w, m_h, m_paginaEsatta.height(), m_scala);
    m_X = m_richiesta.X;
    m_Y = m_richiesta.Y;
    m_mostrata = true;
    ImgPaginaPdf->update();
}

void TFrmPDFPlaceSignature::AggiornaHover(QPoint pos)
{
    const QRectF r(m_rect.x, m_rect.y - m_rect.height, m_rect.width, m_rect.height);
    // Strict comparisons: a point on the border counts as outside, so pressing there moves the
    // stamp instead of resizing it.
    m_dentro = pos.x() > r.left() && pos.x() < r.right() && pos.y() > r.top() && pos.y() < r.bottom();
    ImpostaCursore(ImgPaginaPdf, m_dentro ? Qt::SizeFDiagCursor : Qt::SizeAllCursor);
    // The anchor from which resize deltas are measured; it is set only when the point is inside.
    if (m_dentro)
        m_ultimoPunto = pos;
}

void TFrmPDFPlaceSignature::ImgPaginaPdfMouseMove(QPoint pos, Qt::MouseButtons buttons)
{
    if (!m_mostrata)
        return;
    // Any other button combination, including none, only updates the hover cursor and state.
    if (buttons != Qt::LeftButton) {
        AggiornaHover(pos);
        return;
    }
    if (!m_dentro) {
        // The rectangle's left edge and bottom edge jump to the pointer. It is then pushed back
        // onto the page before its position is converted to points.
        m_rect.x = pos.x();
        m_rect.y = pos.y();
        stamp::MantieniSullaPagina(m_rect, m_pixelPagina);
        const stamp::PosizionePunti p = stamp::PosizioneDaRettangolo(m_rect, m_pixelPagina, m_scala);
        m_X = p.X;
        m_Y = p.Y;
        ImgPaginaPdf->update();
        return;
    }
    stamp::Ridimensionamento r;
    r.w = m_w;
    r.h = m_h;
    r.ratio = m_ratio;
    // A minimum stamp side is enforced only for the Telvar signature type.
    r.minimo = GV.TipoFirma == TipoFirmaCode::Telvar ? MinDimTimbro() : 0;
    r.left = m_rect.x * m_scala;
    r.top = m_rect.y * m_scala;
    r.pageWidth = m_paginaPunti.width();
    const auto size = stamp::Ridimensiona(r, pos.x() - m_ultimoPunto.x(), pos.y() - m_ultimoPunto.y(), m_scala);
    // A rejected size leaves the anchor where it was, so the next move is measured from the same
    // point.
    if (!size)
        return;
    m_w = size->width();
    m_h = size->height();
    // Pixel size is the point size divided by the scale and rounded: 150 points at scale 1.5 give
    // 100 pixels.
    m_rect.width = static_cast<int>(std::lround(m_w / double(m_scala)));
    m_rect.height = static_cast<int>(std::lround(m_h / double(m_scala)));
    // The anchor moves only after an accepted resize.
    m_ultimoPunto = pos;
    ImgPaginaPdf->update();
}

void TFrmPDFPlaceSignature::ImgPaginaPdfMouseLeave()
{
    ImpostaCursore(ImgPaginaPdf, Qt::ArrowCursor);
}

void TFrmPDFPlaceSignature::Sb_SelettorePaginaChange(int value)
{
    // Ignored while no page is shown, that is while hidden or after a failed load.
    if (!m_mostrata)
        return;
    MostraPagina(value);
}

void TFrmPDFPlaceSignature::Sb_GetConfiPositionClick()
{
    LogScope scope(kUnit, QStringLiteral("Sb_GetConfiPositionClick"));
    {
        const QSignalBlocker block(Sb_SelettorePagina);
        // Blocked so the page is rendered once, by the `MostraPagina` call below, not also by the
        // change handler.
        Sb_SelettorePagina->setValue(m_richiesta.pagina);
    }
    m_dentro = false;
    // Restores the configured stamp size, discarding any resize made in the window.
    DimensioneDaConfigurazione();
    MostraPagina(m_richiesta.pagina);
}

void TFrmPDFPlaceSignature::Sb_OKPositionClick()
{
    LogScope scope(kUnit, QStringLiteral("Sb_OKPositionClick"));
    // Each coordinate passes through `CoordinataConfermata` before it is returned.
    m_scelto.X = stamp::CoordinataConfermata(m_X);
    m_scelto.Y = stamp::CoordinataConfermata(m_Y);
    m_scelto.Pagina = Sb_SelettorePagina->value();
    m_scelto.Larghezza = m_w;
    m_scelto.Altezza = m_h;
    if (Cb_SalvaInConfigurazione->isChecked()) {
        const stamp::ConfigurazionePosizione stored{GV.PadesPositionX, GV.PadesPositionY, GV.PadesPagePos};
        const stamp::ConfigurazionePosizione saved =
            stamp::PosizioneDaSalvare(m_scelto.X, m_scelto.Y, m_scelto.Pagina, FPdf ? FPdf->pageCount() : 1,
                                      m_paginaPunti.width(), m_paginaPunti.height(), stored);
        GV.PadesPositionX = saved.padesPositionX;
        GV.PadesPositionY = saved.padesPositionY;
        GV.PadesPagePos = saved.padesPagePos;
        // The size is stored as chosen, in points, without passing through `PosizioneDaSalvare`.
        GV.PadesDimensionX = m_w;
        GV.PadesDimensionY = m_h;
        // A refusal is told; the placement still holds for this batch.
        SalvaConfigurazione(GV, Prompts(), SaveRequest::ByUser,
                            QStringLiteral("Errore la posizione della firma non è stata salvata.\r\n%1\r\n"
                                           "La posizione scelta sarà usata per i documenti di questa firma."));
    }
    m_scelto.MantieniPerTutti = Cb_MantieniPerTuttiDocumenti->isChecked();
    // The next showing reloads the page range and the stamp size from the configuration.
    m_reinizializza = true;
    done(1);
}

void TFrmPDFPlaceSignature::Bt_AnnullaFirmaClick()
{
    LogScope scope(kUnit, QStringLiteral("Bt_AnnullaFirmaClick"));
    m_reinizializza = true;
    // Cancel always clears "keep for all documents", so a cancelled placement is never reused for
    // the batch.
    Cb_MantieniPerTuttiDocumenti->setChecked(false);
    m_scelto.MantieniPerTutti = false;
    done(2);
}

// Escape and the window's close button both arrive here through `reject`.
void TFrmPDFPlaceSignature::reject()
{
    // Closing the window is a cancel.
    Bt_AnnullaFirmaClick();
}

} // namespace telvar
