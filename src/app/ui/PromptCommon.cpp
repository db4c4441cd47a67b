/*
 * Shared helpers for the prompt windows: a typing filter that keeps a line edit's text a valid
 * 32-bit integer, a show/hide toggle for password fields, trimming of blanks and controls, and the
 * main window that dialogs centre on. SetMainWindow records that window weakly. MainWindow falls
 * back to the active window when none was set or the recorded one has been destroyed.
 */
#include "app/ui/PromptCommon.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <memory>

namespace telvar {

bool ReadsAsInt32(const QString& text)
{
    // The pattern allows only an optional sign followed by digits, so blanks and decimal points
    // fail. toInt then rejects values out of range: "2147483648" matches the pattern but fails.
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    if (!form.match(text).hasMatch())
        return false;
    bool ok = false;
    text.toInt(&ok, 10);
    return ok;
}

// Empty text and valid integers are kept as typed. Otherwise only the digits are kept, which drops
// any sign, and the earlier text comes back when those digits overflow. Example: "12a" becomes
// "12", and pasting "99999999999" restores the previous text.
QString Int32FilteredText(const QString& before, const QString& typed)
{
    if (typed.isEmpty() || ReadsAsInt32(typed))
        return typed;
    QString digits;
    for (const QChar c : typed) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    }
    if (digits.isEmpty() || ReadsAsInt32(digits))
        return digits;
    return before;
}

void InstallInt32TypingFilter(QLineEdit* edit)
{
    // The text as it was before the last change: what a change that cannot be kept goes back to.
    auto accepted = std::make_shared<QString>(edit->text());
    // The edit is the connection's context, so the handler goes away with the edit.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, accepted](const QString& text) {
        const QString kept = Int32FilteredText(*accepted, text);
        if (kept != text) {
            // The cursor stays where the user typed: after the characters kept before it.
            const qsizetype at = edit->cursorPosition();
            // When the change is simply undone, the cursor moves back by the number of characters
            // the change added. Example: accepted "12", typed "1a2" with the cursor at 2, gives
            // cursor 1.
            qsizetype cursor = at - (text.size() - accepted->size());
            if (kept != *accepted) {
                const QString head = text.left(at);
                // When the kept text is new, as with a pasted "1 234" that becomes "1234", the
                // cursor is placed after the digits that were before it.
                cursor = std::count_if(head.begin(), head.end(),
                                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
            }
            *accepted = kept;
            edit->setText(kept); // notifies again with a text that is kept as it is
            // The clamp keeps the cursor inside the new text.
            edit->setCursorPosition(static_cast<int>(std::clamp<qsizetype>(cursor, 0, kept.size())));
            return;
        }
        *accepted = kept;
    });
}

namespace {

void ShowImages(QToolButton* button, bool masked)
{
    const auto images = button->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (QLabel* img : images) {
        const bool isShowImage = img->property("telvarShowImage").toBool();
        // While the field is masked, only the image that offers to show the password is visible;
        // while it is plain, only the other one is.
        img->setVisible(isShowImage == masked);
    }
}

} // namespace

QToolButton* MakeShowHideButton(QWidget* parent, QLineEdit* edit, const QString& buttonName, const QString& showName,
                                const QString& hideName)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(buttonName);
    button->setFixedSize(24, 24);
    button->setFocusPolicy(Qt::NoFocus);
    auto* show = new QLabel(button);
    show->setObjectName(showName);
    show->setToolTip(QStringLiteral("Visualizza password."));
    show->setProperty("telvarShowImage", true);
    show->setPixmap(button->style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(16, 16));
    show->setGeometry(4, 4, 16, 16);
    auto* hide = new QLabel(button);
    hide->setObjectName(hideName);
    hide->setProperty("telvarShowImage", false);
    hide->setPixmap(button->style()->standardIcon(QStyle::SP_DialogCloseButton).pixmap(16, 16));
    hide->setGeometry(4, 4, 16, 16);
    // Clicks on the images reach the button.
    show->setAttribute(Qt::WA_TransparentForMouseEvents);
    hide->setAttribute(Qt::WA_TransparentForMouseEvents);
    button->setToolTip(QStringLiteral("Visualizza password."));
    // The click flips the echo mode first and then swaps the images to match the new mode.
    QObject::connect(button, &QToolButton::clicked, edit, [button, edit] {
        const bool masked = edit->echoMode() == QLineEdit::Password;
        edit->setEchoMode(masked ? QLineEdit::Normal : QLineEdit::Password);
        ShowImages(button, !masked);
    });
    // The starting images follow the field's current echo mode.
    ShowImages(button, edit->echoMode() == QLineEdit::Password);
    return button;
}

void ResetShowHide(QToolButton* button, QLineEdit* edit)
{
    // This puts a reused window's password field back to masked before it is shown again.
    edit->setEchoMode(QLineEdit::Password);
    ShowImages(button, true);
}

QString TrimBlanksAndControls(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Every code unit up to 0x20 counts, including NUL and the other C0 controls, which
    // QString::trimmed does not remove. Characters such as the no-break space are kept.
    auto trimmable = [](QChar c) { return c.unicode() <= 0x20; };
    while (begin < end && trimmable(text[begin]))
        ++begin;
    while (end > begin && trimmable(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

namespace {
// As a QPointer, a destroyed main window reads as null instead of dangling.
QPointer<QWidget> g_mainWindow;
}

void SetMainWindow(QWidget* window)
{
    g_mainWindow = window;
}

QWidget* MainWindow()
{
    return g_mainWindow ? g_mainWindow.data() : QApplication::activeWindow();
}

void CentreOnMainWindow(QDialog* dialog)
{
    QWidget* owner = MainWindow();
    // With no owner, or when the owner is the dialog itself, the dialog stays where it is.
    if (!owner || owner == dialog)
        return;
    const QRect g = owner->frameGeometry();
    // The dialog's current size is used for centring, so it should be sized before this call.
    dialog->move(g.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
}

} // namespace telvar
