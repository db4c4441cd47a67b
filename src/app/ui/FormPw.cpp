/*
 * Builds a fixed-size password dialog whose OK button is enabled only while the field holds text.
 * On every showing, showEvent puts the caller's MsgInfo into the label, clears and focuses the
 * field and resets the show/hide toggle, so a reused dialog never shows an earlier entry. OK trims
 * blanks and control characters from the entry before accepting, so the caller reads the trimmed
 * text from Ed_Password after exec.
 */
#include "app/ui/FormPw.h"

#include "app/ui/PromptCommon.h"
#include "foundation/uLogger.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace telvar {

TFrmPw::TFrmPw(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmPw"));
    setFixedSize(252, 136);
    Lb_Password = new QLabel(this);
    Lb_Password->setObjectName(QStringLiteral("Lb_Password"));
    Lb_Password->setAlignment(Qt::AlignCenter);
    Lb_Password->setWordWrap(true);
    Lb_Password->setGeometry(6, 4, 240, 48);
    Ed_Password = new QLineEdit(this);
    Ed_Password->setObjectName(QStringLiteral("Ed_Password"));
    Ed_Password->setEchoMode(QLineEdit::Password);
    Ed_Password->setGeometry(24, 58, 176, 26);
    Bt_ShowPassword = MakeShowHideButton(this, Ed_Password, QStringLiteral("Bt_ShowPassword"),
                                         QStringLiteral("Img_Visible"), QStringLiteral("Img_Hide"));
    Bt_ShowPassword->move(204, 59);
    btnOK = new QPushButton(QStringLiteral("Procedi"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(34, 96, 84, 28);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Annulla"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(134, 96, 84, 28);
    // OK follows the field's content as it is typed. showEvent disables it directly, because
    // clearing a field that is already empty emits no textChanged.
    connect(Ed_Password, &QLineEdit::textChanged, this,
            [this](const QString& text) { btnOK->setEnabled(!text.isEmpty()); });
    connect(btnOK, &QPushButton::clicked, this, &TFrmPw::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmPw::showEvent(QShowEvent* event)
{
    LogScope scope(QStringLiteral("FormPw"), QStringLiteral("FormActivate"));
    // A caption the caller set before showing is kept; the default only fills an empty title.
    if (windowTitle().isEmpty())
        setWindowTitle(QStringLiteral("TelvarSign Insrimento Password"));
    // MsgInfo is read at each showing, so the caller can change it between uses of the same
    // dialog.
    Lb_Password->setText(MsgInfo);
    CentreOnMainWindow(this);
    raise();
    ResetShowHide(Bt_ShowPassword, Ed_Password);
    Ed_Password->clear();
    Ed_Password->setFocus();
    btnOK->setEnabled(false);
    QDialog::showEvent(event);
}

void TFrmPw::btnOKClick()
{
    // A second check besides the disabled button: an empty entry leaves the dialog open.
    if (Ed_Password->text().isEmpty())
        return;
    Ed_Password->setText(TrimBlanksAndControls(Ed_Password->text()));
    accept();
}

} // namespace telvar
