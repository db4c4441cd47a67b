/*
 * Builds one row widget of the file list: a remove button, a view button, a clickable word-wrapped
 * file name and three status marks (a signed mark, a view-signed button and a not-signed mark).
 * Each click is re-emitted as a row signal that carries the row itself, so the frame can work out
 * which row was hit. The SetStato methods switch the marks between the new, signed and not-signed
 * looks by changing visibility and opacity. FirmatoVisibile and OpacitaFlagNotSigned read that
 * state back. Opacity comes from a QGraphicsOpacityEffect that is created on a widget the first
 * time it is needed.
 */
#include "app/ui/filelist/TFileListRow.h"

#include "app/filelist/uFileList.h"

#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStyle>

namespace telvar {

namespace {
// The row's minimum height and the icon edge, both in pixels; kIcona sizes both the button icons
// and the mark pixmaps, so buttons and marks line up.
constexpr int kAltezzaRiga = 32;
constexpr int kIcona = 20;

// A flat (auto-raise) tool button with a style icon drawn at kIcona; the parent takes ownership of
// it.
QToolButton* NuovoPulsante(QWidget* parent, const QString& name, QStyle::StandardPixmap icon, const QString& hint)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setAutoRaise(true);
    b->setIcon(parent->style()->standardIcon(icon));
    b->setIconSize(QSize(kIcona, kIcona));
    b->setToolTip(hint);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// A mark is a plain label showing a pixmap at kIcona by kIcona, so unlike the buttons it emits
// nothing on click.
QLabel* NuovoFlag(QWidget* parent, const QString& name, QStyle::StandardPixmap icon, const QString& hint)
{
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setPixmap(parent->style()->standardIcon(icon).pixmap(kIcona, kIcona));
    l->setToolTip(hint);
    return l;
}

// Marks keep their place when hidden so the file names of all rows stay aligned.
void TieniPosto(QWidget* w)
{
    QSizePolicy sp = w->sizePolicy();
    sp.setRetainSizeWhenHidden(true);
    w->setSizePolicy(sp);
}
} // namespace

void TNomeFileLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // The click counts only if the left button is released inside the label, so a press that is
    // dragged out of the label and released elsewhere does not emit clicked.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

TFileListRow::TFileListRow(const QString& path, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CustomListBox"));
    setMinimumHeight(kAltezzaRiga);

    m_remove = NuovoPulsante(this, QStringLiteral("Cb_RemoveFile"), QStyle::SP_DialogCloseButton,
                             QStringLiteral("Rimuovi il file dalla lista"));
    m_view = NuovoPulsante(this, QStringLiteral("Bt_ViewPdf"), QStyle::SP_FileIcon, QStringLiteral("Apri il pdf"));
    m_flagSigned = NuovoFlag(this, QStringLiteral("FlagSignedPDF"), QStyle::SP_DialogApplyButton,
                             QStringLiteral("Il file è stato firmato"));
    m_nomeLabel = new TNomeFileLabel(this);
    m_nomeLabel->setObjectName(QStringLiteral("NomeFile"));
    m_nomeLabel->setTextFormat(Qt::PlainText);
    m_nomeLabel->setWordWrap(true);
    m_nomeLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_nomeLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_nomeLabel->setCursor(Qt::PointingHandCursor);
    m_viewSigned = NuovoPulsante(this, QStringLiteral("Bt_viewpdfsigned"), QStyle::SP_DialogOpenButton,
                                 QStringLiteral("Visualizza file firmato"));
    m_flagNotSigned = NuovoFlag(this, QStringLiteral("FlagNotSignedPDF"), QStyle::SP_MessageBoxCritical,
                                QStringLiteral("Il file non è stato firmato"));
    // Only the three status widgets keep their space, because the remove and view buttons are
    // never hidden.
    for (QWidget* w : {static_cast<QWidget*>(m_flagSigned), static_cast<QWidget*>(m_viewSigned),
                       static_cast<QWidget*>(m_flagNotSigned)})
        TieniPosto(w);

    // Left-aligned elements first, then the right-aligned ones from the inside outwards.
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(2, 0, 2, 0);
    lay->setSpacing(2);
    lay->addWidget(m_remove);
    lay->addWidget(m_view);
    // Stretch 1 lets the name take all spare width, which pushes the three marks to the right
    // edge.
    lay->addWidget(m_nomeLabel, 1);
    lay->addWidget(m_flagNotSigned);
    lay->addWidget(m_viewSigned);
    lay->addWidget(m_flagSigned);

    // Each lambda passes the row itself rather than an index, so removing other rows never makes a
    // pending signal point at the wrong row.
    connect(m_remove, &QToolButton::clicked, this, [this] { emit removeClicked(this); });
    connect(m_view, &QToolButton::clicked, this, [this] { emit viewClicked(this); });
    connect(m_viewSigned, &QToolButton::clicked, this, [this] { emit viewSignedClicked(this); });
    connect(m_nomeLabel, &TNomeFileLabel::clicked, this, [this] { emit nomeFileClicked(this); });

    // The order matters: the marks are made nearly transparent only after the widgets exist, so
    // every row starts in the new look.
    SetFile(path);
    SetStatoNuovo();
}

void TFileListRow::SetFile(const QString& path)
{
    m_nome = QFileInfo(path).fileName();
    // m_text keeps the TestoRiga form for the list's text, while the label shows only the bare
    // name.
    m_text = TestoRiga(path);
    // The label shows plain text, so the single "&" of the name appears as it is.
    m_nomeLabel->setText(m_nome);
}

void TFileListRow::SetOpacita(QWidget* w, double opacity)
{
    // An existing opacity effect is reused; otherwise a new one is created with w as its parent
    // and installed on w.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(w);
        w->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

double TFileListRow::Opacita(const QWidget* w)
{
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(w->graphicsEffect());
    // A widget that was never given an opacity effect counts as fully opaque (1.0).
    return effect ? effect->opacity() : 1.0;
}

void TFileListRow::SetStatoNuovo()
{
    m_flagSigned->setVisible(false);
    // Opacity 0.01 leaves the view-signed button and the not-signed mark in the layout but nearly
    // invisible; the button stays enabled, so a click on it still emits viewSignedClicked.
    SetOpacita(m_flagSigned, 0.01);
    SetOpacita(m_viewSigned, 0.01);
    SetOpacita(m_flagNotSigned, 0.01);
}

void TFileListRow::SetStatoFirmato()
{
    m_flagSigned->setVisible(true);
    SetOpacita(m_flagSigned, 1.0);
    // Clears the reason hints that a previous failed run left on the name and on the not-signed
    // mark.
    SetMotivoNonFirmato(QString());
    SetOpacita(m_viewSigned, 1.0);
    // The not-signed mark is hidden but keeps its opacity, so OpacitaFlagNotSigned still returns
    // 1.0 if the row failed before.
    m_flagNotSigned->setVisible(false);
}

void TFileListRow::SetStatoNonFirmato()
{
    // The view-signed button keeps whatever opacity it already has, because this method does not
    // set it.
    m_flagSigned->setVisible(false);
    m_flagNotSigned->setVisible(true);
    SetOpacita(m_flagNotSigned, 1.0);
}

void TFileListRow::SetMotivoNonFirmato(const QString& motivo)
{
    const QString hint = QStringLiteral("Il file non è stato firmato");
    // With motivo "X" the mark's hint reads "Il file non è stato firmato: X" and the name's hint
    // reads "X"; an empty motivo restores the plain mark hint and clears the name's hint.
    m_flagNotSigned->setToolTip(motivo.isEmpty() ? hint : hint + QStringLiteral(": ") + motivo);
    m_nomeLabel->setToolTip(motivo);
}

void TFileListRow::NascondiFlag()
{
    m_flagSigned->setVisible(false);
    m_flagNotSigned->setVisible(false);
}

bool TFileListRow::FirmatoVisibile() const
{
    // isHidden reads the row's own hide flag, so the answer is right even while the list is not on
    // screen, where isVisible would return false.
    return !m_flagSigned->isHidden();
}

double TFileListRow::OpacitaFlagNotSigned() const
{
    // Returns 0.01 for a row in the new look and 1.0 once SetStatoNonFirmato has run.
    return Opacita(m_flagNotSigned);
}

} // namespace telvar
