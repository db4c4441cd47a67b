/*
 * Implements the application's message box: one top-level dialog that MessageDlg prepares with a
 * message, a kind and a set of button flags, and then runs modally. Layout happens each time the
 * box is shown. FormActivate sizes the box from the text, wrapping it only when it would be wider
 * than the screen, and shows the kind's icon and caption. It then fills up to three fixed buttons
 * from the flags and picks the buttons that Enter and Escape press. A button's click ends the
 * dialog with that button kind's result code, which exec returns to the caller.
 */
#include "app/ui/MsgDlgMA.h"

#include "app/ui/PromptCommon.h"
#include "foundation/uLogger.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTextLayout>

#include <cmath>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("MsgDlgMA");

// margin is the left edge of the message text. It is 81, the icon width, when an icon is shown,
// and 10 when there is none.
struct KindLook {
    const char* caption;
    int icon; // index into the icons, -1 for none
    int margin;
};

// Custom, and any value not listed, gets no caption, no icon and the narrow margin.
KindLook Look(TMsgDlgType kind)
{
    switch (kind) {
    case TMsgDlgType::Warning:
        return {"Warning", 0, 81};
    case TMsgDlgType::Error:
        return {"Error", 1, 81};
    case TMsgDlgType::Information:
        return {"Information", 2, 81};
    case TMsgDlgType::Confirmation:
        return {"Confirmation", 3, 81};
    case TMsgDlgType::Custom:
        break;
    }
    return {"", -1, 10};
}

// The text broken into lines no wider than `width`: at blanks where it can, anywhere else (a long
// path has no blanks).
QString WrapToWidth(const QString& text, const QFont& font, qreal width)
{
    QStringList lines;
    const QStringList paragraphs =
        QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n'));
    // CRLF is first normalised to LF. Each paragraph is then laid out on its own, and every line
    // the layout produces is cut from the paragraph and trimmed. A paragraph that produces no line
    // still adds one empty line, so blank lines survive.
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        bool any = false;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
            any = true;
        }
        layout.endLayout();
        if (!any)
            lines << QString();
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The title bar keeps only the close button, and the box stays on top. Every widget is created
// once here, hidden. 432×119 is just the starting size; FormActivate replaces it.
TFrmMsgDlgMA::TFrmMsgDlgMA(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("FrmMsgDlgMA"));
    setModal(true);
    setFixedSize(432, 119);
    const char* iconNames[4] = {"ImgWarning", "ImgError", "ImgInfo", "ImgConfirmation"};
    const QStyle::StandardPixmap pixmaps[4] = {QStyle::SP_MessageBoxWarning, QStyle::SP_MessageBoxCritical,
                                               QStyle::SP_MessageBoxInformation, QStyle::SP_MessageBoxQuestion};
    for (int i = 0; i < 4; ++i) {
        m_icons[i] = new QLabel(this);
        m_icons[i]->setObjectName(QString::fromLatin1(iconNames[i]));
        m_icons[i]->setGeometry(0, 0, kIconWidth, kIconHeight);
        m_icons[i]->setAlignment(Qt::AlignCenter);
        m_icons[i]->setPixmap(style()->standardIcon(pixmaps[i]).pixmap(48, 48));
        m_icons[i]->hide();
    }
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("LbMessage"));
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_text->setTextFormat(Qt::PlainText);
    m_bar = new QStatusBar(this);
    m_bar->setObjectName(QStringLiteral("StatusBarMSG"));
    m_bar->setSizeGripEnabled(false);
    for (int i = 0; i < 3; ++i) {
        m_sb[i] = new QPushButton(m_bar);
        m_sb[i]->setObjectName(QStringLiteral("SB_N%1").arg(i + 1));
        m_sb[i]->setFixedSize(80, 20);
        m_sb[i]->setAutoDefault(false);
        m_sb[i]->hide();
    }
}

QString TFrmMsgDlgMA::ButtonLabel(TMsgDlgBtn kind)
{
    // Both tables are indexed by the enum's integer value: the same k whose bit 1<<k selects the
    // button in FormActivate. The two tables must keep the same order.
    static const char* labels[] = {"Yes",    "No",  "OK",      "Cancel",   "Abort", "Retry",
                                   "Ignore", "All", "NoToAll", "YesToAll", "Help",  "Close"};
    return QString::fromLatin1(labels[static_cast<int>(kind)]);
}

int TFrmMsgDlgMA::ButtonResult(TMsgDlgBtn kind)
{
    static const int results[] = {mrYes,    mrNo,  mrOk,      mrCancel,   mrAbort, mrRetry,
                                  mrIgnore, mrAll, mrNoToAll, mrYesToAll, mrHelp,  mrClose};
    return results[static_cast<int>(kind)];
}

void TFrmMsgDlgMA::Prepare(const QString& message, TMsgDlgType kind, TMsgDlgButtons buttons)
{
    m_message = message;
    m_kind = kind;
    m_buttons = buttons;
}

void TFrmMsgDlgMA::showEvent(QShowEvent* event)
{
    // Layout runs before the base class shows the window, so the size and buttons are right when
    // the window appears.
    FormActivate();
    QDialog::showEvent(event);
}

QPushButton* TFrmMsgDlgMA::EnterButton() const
{
    // This is the first shown of N1, N2 and N3, which is the leftmost visible button. For example,
    // with Yes|No, Yes sits in N2 and is the button Enter presses.
    for (QPushButton* b : m_sb) {
        if (!b->isHidden())
            return b;
    }
    return nullptr;
}

void TFrmMsgDlgMA::keyPressEvent(QKeyEvent* event)
{
    // Only a plain or keypad Enter/Return is handled here. When no button is shown, the key is
    // still consumed and nothing happens.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (QPushButton* b = EnterButton())
                b->click();
            return;
        }
    }
    QDialog::keyPressEvent(event); // Escape ends in reject()
}

void TFrmMsgDlgMA::reject()
{
    // Escape and the close button answer as the cancelling button; without one the box stays.
    if (m_escape && !m_escape->isHidden())
        m_escape->click();
}

void TFrmMsgDlgMA::FormActivate()
{
    LogScope scope(kUnit, QStringLiteral("FormActivate"));
    m_text->setText(m_message);
    // Size from the text: measured without wrapping, line breaks kept.
    const QFontMetricsF fm(m_text->font());
    // This rectangle supplies only the text's height; the width comes from the loop below.
    const QRectF textRect = fm.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, m_message);
    // Width of the widest line as typed (no wrapping).
    qreal widest = 0;
    const QStringList lines =
        QString(m_message).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n'));
    for (const QString& line : lines)
        widest = std::max(widest, fm.horizontalAdvance(line));
    const int textWidth = static_cast<int>(std::ceil(widest));
    // lround(81 + 0.5) gives 82.
    const int iconPart = static_cast<int>(std::lround(kIconWidth + 0.5));
    int buttonCount = 0;
    // Counts how many of the 12 button flags are set.
    for (int k = 0; k < 12; ++k)
        buttonCount += (m_buttons & (1u << k)) ? 1 : 0;
    // A short text must still leave room for every button it shows.
    const int buttonsWidth = buttonCount <= 3 ? 5 + buttonCount * 90 : 0;
    // Example: a 300-wide text with two buttons gives max(185, 82 + 300 + 30) = 412.
    int newWidth = std::max(buttonsWidth, iconPart + textWidth + static_cast<int>(std::lround(textWidth / 10.0)));
    qreal textHeight = textRect.height();
    // Never wider than the screen: a long path wraps, and the box keeps its buttons in view.
    const QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
    const int screenWidth = shownOn ? shownOn->availableGeometry().width() : 0;
    if (screenWidth > 0 && newWidth > screenWidth) {
        newWidth = screenWidth;
        // The wrap width leaves room for the kind's margin plus 4. Example: on an 800-wide screen
        // with an icon, lines wrap at 800 − 81 − 4 = 715.
        const QString wrapped = WrapToWidth(m_message, m_text->font(), newWidth - Look(m_kind).margin - 4);
        m_text->setText(wrapped);
        textHeight = fm.boundingRect(QRectF(0, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop, wrapped).height();
    }
    // Example: a text 16 high gives ceil(24) + 60 = 84, which is raised to the minimum of 160.
    const int newHeight = std::max(kMinHeight, static_cast<int>(std::ceil(textHeight * 1.5)) + 2 * kStatusBarHeight);
    const QSize old = size();
    if (newWidth != old.width() || newHeight != old.height()) {
        const QPoint p = pos();
        // The window moves by half the size change, so its centre stays put, and it never moves to
        // a negative coordinate. Example: shrinking from 432 to 412 wide moves x right by 10.
        const int x = std::max(0, p.x() - (newWidth - old.width()) / 2);
        const int y = std::max(0, p.y() - (newHeight - old.height()) / 2);
        setFixedSize(newWidth, newHeight);
        move(x, y);
    }
    for (QLabel* icon : m_icons)
        icon->hide();
    const KindLook look = Look(m_kind);
    setWindowTitle(QString::fromLatin1(look.caption));
    if (look.icon >= 0)
        m_icons[look.icon]->show();
    m_text->setGeometry(look.margin, 0, width() - look.margin, height() - kStatusBarHeight);
    m_bar->setGeometry(0, height() - kStatusBarHeight, width(), kStatusBarHeight);

    // disconnect(this) drops the click handlers of earlier showings. Without it, one click would
    // call done once per past showing, each time with an old result.
    for (QPushButton* b : m_sb) {
        b->hide();
        b->setDefault(false);
        b->disconnect(this);
    }
    m_escape = nullptr;
    QList<TMsgDlgBtn> found; // scanned from kind 11 down to 0
    // Kinds are scanned from high to low, so found[0] is the highest kind and it goes in the
    // rightmost button.
    for (int k = 11; k >= 0; --k) {
        if (m_buttons & (1u << k))
            found << static_cast<TMsgDlgBtn>(k);
    }
    // Example: with Yes|No, found is [No, Yes], so N3 shows No and N2 shows Yes. With
    // OK|Cancel|Help, N3 shows Help, N2 Cancel and N1 OK.
    if (found.size() == 1) {
        AssignButton(m_sb[0], found[0]);
    } else if (found.size() == 2) {
        AssignButton(m_sb[2], found[0]);
        AssignButton(m_sb[1], found[1]);
    } else if (found.size() == 3) {
        AssignButton(m_sb[2], found[0]);
        AssignButton(m_sb[1], found[1]);
        AssignButton(m_sb[0], found[2]);
    }
    PlaceButtons();
    // Escape: the cancelling button when the box has one, else its only button.
    for (TMsgDlgBtn cancelling : {TMsgDlgBtn::Cancel, TMsgDlgBtn::No, TMsgDlgBtn::Close, TMsgDlgBtn::Abort}) {
        for (QPushButton* b : m_sb) {
            if (!m_escape && !b->isHidden() && b->text() == ButtonLabel(cancelling))
                m_escape = b;
        }
    }
    // A box with a single button lets Escape press it, even when it is OK.
    if (!m_escape && found.size() == 1)
        m_escape = m_sb[0];
    if (QPushButton* first = EnterButton())
        first->setDefault(true);
}

void TFrmMsgDlgMA::AssignButton(QPushButton* button, TMsgDlgBtn kind)
{
    button->setText(ButtonLabel(kind));
    button->setEnabled(true);
    button->show();
    const int result = ButtonResult(kind);
    // The result is captured by value, so each connection keeps the code of the kind assigned at
    // this showing.
    connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
}

void TFrmMsgDlgMA::PlaceButtons()
{
    // Packed to the right in the order N1, N2, N3, each with a margin of 5 on every side.
    int right = m_bar->width();
    for (int i = 2; i >= 0; --i) {
        if (m_sb[i]->isHidden())
            continue;
        // Example: on a bar 412 wide, N3 goes to x = 327 and N2 to x = 237.
        right -= 5 + 80;
        m_sb[i]->move(right, 5);
        right -= 5;
    }
}

TFrmMsgDlgMA* FrmMsgDlgMA()
{
    // Because the pointer is a QPointer, a deleted box reads as null and is rebuilt on the next
    // call.
    static QPointer<TFrmMsgDlgMA> window;
    if (!window)
        window = new TFrmMsgDlgMA(nullptr); // top-level: no other window's lifetime reaches it
    return window;
}

int MessageDlg(const QString& AMessage, TMsgDlgType ADialogType, TMsgDlgButtons AButtons, int AHelpContext)
{
    Q_UNUSED(AHelpContext);
    LogScope scope(kUnit, QStringLiteral("MessageDlg"));
    TFrmMsgDlgMA* dlg = FrmMsgDlgMA();
    dlg->Prepare(AMessage, ADialogType, AButtons);
    // The box is centred on the main window only when that window is visible and is not the box
    // itself; otherwise it keeps its last position. FormActivate then resizes the box around that
    // point.
    if (QWidget* owner = MainWindow(); owner && owner != dlg && owner->isVisible()) {
        const QRect g = owner->frameGeometry();
        dlg->move(g.center() - QPoint(dlg->width() / 2, dlg->height() / 2));
    }
    return dlg->exec();
}

int MessageDlg(const QString& AMessage, TMsgDlgType ADialogType, TMsgDlgButtons AButtons, int AHelpContext,
               TMsgDlgBtn ADefaultButton)
{
    // Enter always presses the first shown button, whatever default is asked for.
    Q_UNUSED(ADefaultButton);
    return MessageDlg(AMessage, ADialogType, AButtons, AHelpContext);
}

} // namespace telvar
