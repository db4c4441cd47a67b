/*
 * The smart-card PIN dialog: a fixed-size window with a masked field behind a typing filter, a
 * show/hide toggle, and Firma and Annulla buttons. Each show centres it on the main window, resets
 * the toggle and empties the field. Firma closes it only when the field holds text, leaving the
 * trimmed PIN in Ed_Pin.
 */
#include "app/ui/FormPin.h"

#include "app/ui/PromptCommon.h"
#include "foundation/uLogger.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>

namespace telvar {

TFrmPin::TFrmPin(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmPin"));
    resize(224, 150);
    lPrompt = new QLabel(QStringLiteral("Inserire il Pin della SmartCard"), this);
    lPrompt->setObjectName(QStringLiteral("lPrompt"));
    lPrompt->setAlignment(Qt::AlignCenter);
    lPrompt->setGeometry(8, 12, 208, 24);
    Ed_Pin = new QLineEdit(this);
    Ed_Pin->setObjectName(QStringLiteral("Ed_Pin"));
    Ed_Pin->setEchoMode(QLineEdit::Password);
    Ed_Pin->setGeometry(24, 48, 148, 26);
    InstallInt32TypingFilter(Ed_Pin);
    Bt_ShowPassword = MakeShowHideButton(this, Ed_Pin, QStringLiteral("Bt_ShowPassword"), QStringLiteral("Img_Visible"),
                                         QStringLiteral("Img_Hide"));
    Bt_ShowPassword->move(176, 49);
    btnOK = new QPushButton(QStringLiteral("Firma"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(24, 100, 80, 28);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Annulla"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(120, 100, 80, 28);
    connect(btnOK, &QPushButton::clicked, this, &TFrmPin::btnOKClick);
    // Annulla goes through reject, which is overridden to end the dialog with mrCancel.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmPin::showEvent(QShowEvent* event)
{
    LogScope scope(QStringLiteral("FormPin"), QStringLiteral("FormActivate"));
    setWindowTitle(QStringLiteral("TelvarSign Inserimento Pin"));
    CentreOnMainWindow(this);
    raise();
    ResetShowHide(Bt_ShowPassword, Ed_Pin);
    // Emptied on each show so a PIN typed at an earlier prompt does not remain in the field.
    Ed_Pin->clear();
    Ed_Pin->setFocus();
    QDialog::showEvent(event);
}

void TFrmPin::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The children sit at absolute positions for 224x150, so any other size is pushed back; the
    // comparison stops the new resize from resizing again.
    if (event->size() != QSize(224, 150))
        resize(224, 150);
}

void TFrmPin::btnOKClick()
{
    // An empty field keeps the dialog open, so Enter on the default button does nothing then.
    if (Ed_Pin->text().isEmpty())
        return;
    // The trimmed text is written back into the field before accept, so the field holds the PIN
    // without blanks or control characters.
    Ed_Pin->setText(TrimBlanksAndControls(Ed_Pin->text()));
    accept();
}

} // namespace telvar
