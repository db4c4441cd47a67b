/*
 * Builds a fixed-size dialog asking for a password and a one-time code, with a label naming the
 * configured web portal host. On every showing, showEvent clears both fields, resets the
 * password's show/hide toggle and focuses the password, so nothing typed earlier survives a reuse.
 * OK accepts only when both fields hold text, trimming blanks and control characters from the
 * password alone; the caller reads both fields after exec.
 */
#include "app/ui/FormPwEOTP.h"

#include "app/ui/PromptCommon.h"
#include "foundation/DeploymentSettings.h"
#include "foundation/uLogger.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace telvar {

TFrmPwOTP::TFrmPwOTP(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("FrmPwOTP"));
    setFixedSize(252, 179);
    // The portal host comes from the deployment settings when the dialog is built, so it is fixed
    // for the dialog's lifetime.
    Lb_Password = new QLabel(QStringLiteral("Inserire la password scelta in fase di registrazione sul portale ") +
                                 Deployment().webPortalHost,
                             this);
    Lb_Password->setObjectName(QStringLiteral("Lb_Password"));
    Lb_Password->setAlignment(Qt::AlignCenter);
    Lb_Password->setWordWrap(true);
    Lb_Password->setGeometry(6, 2, 240, 46);
    Ed_Password = new QLineEdit(this);
    Ed_Password->setObjectName(QStringLiteral("Ed_Password"));
    Ed_Password->setEchoMode(QLineEdit::Password);
    Ed_Password->setGeometry(24, 50, 176, 26);
    Bt_ShowPassword = MakeShowHideButton(this, Ed_Password, QStringLiteral("Bt_ShowPassword"),
                                         QStringLiteral("Img_Visible"), QStringLiteral("Img_Hide"));
    Bt_ShowPassword->move(204, 51);
    Lb_OTP = new QLabel(QStringLiteral("Inserire la OTP"), this);
    Lb_OTP->setObjectName(QStringLiteral("Lb_OTP"));
    Lb_OTP->setAlignment(Qt::AlignCenter);
    Lb_OTP->setGeometry(6, 82, 240, 20);
    Ed_OTP = new QLineEdit(this);
    Ed_OTP->setObjectName(QStringLiteral("Ed_OTP"));
    Ed_OTP->setGeometry(24, 104, 176, 26);
    // Typing in the OTP field passes through the shared integer typing filter from PromptCommon.
    InstallInt32TypingFilter(Ed_OTP);
    btnOK = new QPushButton(QStringLiteral("Procedi"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(34, 142, 84, 28);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Annulla"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(134, 142, 84, 28);
    // Unlike the password-only window, OK is never disabled here; btnOKClick does the check
    // instead.
    connect(btnOK, &QPushButton::clicked, this, &TFrmPwOTP::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmPwOTP::showEvent(QShowEvent* event)
{
    LogScope scope(QStringLiteral("FormPwEOTP"), QStringLiteral("FormActivate"));
    // The caption is always overwritten here, unlike the password-only window, which keeps a
    // caption the caller set.
    setWindowTitle(QStringLiteral("TelvarSign Password e OTP"));
    CentreOnMainWindow(this);
    raise();
    ResetShowHide(Bt_ShowPassword, Ed_Password);
    Ed_Password->clear();
    Ed_OTP->clear();
    Ed_Password->setFocus();
    QDialog::showEvent(event);
}

void TFrmPwOTP::btnOKClick()
{
    // With OK always enabled, an empty password or OTP simply leaves the dialog open, with no
    // message.
    if (Ed_Password->text().isEmpty() || Ed_OTP->text().isEmpty())
        return;
    // Only the password is trimmed; the OTP text is taken as typed.
    Ed_Password->setText(TrimBlanksAndControls(Ed_Password->text()));
    accept();
}

} // namespace telvar
