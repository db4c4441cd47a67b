/*
 * A credentials window for remote signing, laid out once in the constructor, whose contents are
 * reset on every showing according to the shared mode string FirmaRemotaMode. In "Verifica" mode
 * the OTP row is hidden and filled with a fixed filler, so the all-fields check in btnOKClick
 * passes without an OTP. Otherwise the OTP and the password start empty. OK closes the window only
 * when user, password and OTP are all non-empty, passing the password through
 * TrimBlanksAndControls first.
 */
#include "app/ui/FormFirmaRemota.h"

#include "app/ui/PromptCommon.h"
#include "foundation/uLogger.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace telvar {

// Function-local static read by showEvent on each showing; callers set it before showing the
// window.
QString& FirmaRemotaMode()
{
    static QString mode;
    return mode;
}

namespace {

// Every label has the same 110x24 size; only the position varies.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(x, y, 110, 24);
    return l;
}

// All edit fields share x 140 and width 270; masked ones echo as password dots.
QLineEdit* MakeEdit(QWidget* parent, const char* name, int y, bool masked)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setGeometry(140, y, 270, 26);
    if (masked)
        e->setEchoMode(QLineEdit::Password);
    return e;
}

} // namespace

TFrmFirmaRemota::TFrmFirmaRemota(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("FrmFirmaRemota"));
    setFixedSize(477, 236);
    LbServizioFirmaRemota = MakeLabel(this, "LbServizioFirmaRemota", QStringLiteral("Servizio Firma"), 20, 16);
    CBRemoteSignatureProvider = new QComboBox(this);
    CBRemoteSignatureProvider->setObjectName(QStringLiteral("CBRemoteSignatureProvider"));
    CBRemoteSignatureProvider->setGeometry(140, 16, 300, 26);
    LbUser = MakeLabel(this, "LbUser", QStringLiteral("User"), 20, 56);
    EdUser = MakeEdit(this, "EdUser", 56, false);
    Label1 = MakeLabel(this, "Label1", QStringLiteral("Password"), 20, 96);
    EdPassword = MakeEdit(this, "EdPassword", 96, true);
    // The toggle button is placed just right of its field, at x 416.
    Bt_ShowPassword = MakeShowHideButton(this, EdPassword, QStringLiteral("Bt_ShowPassword"),
                                         QStringLiteral("Img_ShowPW"), QStringLiteral("Img_HidePW"));
    Bt_ShowPassword->move(416, 97);
    Label2 = MakeLabel(this, "Label2", QStringLiteral("OTP"), 20, 136);
    EdOTP = MakeEdit(this, "EdOTP", 136, true);
    Bt_ShowOTP = MakeShowHideButton(this, EdOTP, QStringLiteral("Bt_ShowOTP"), QStringLiteral("Img_ShowOTP"),
                                    QStringLiteral("Img_HideOTP"));
    Bt_ShowOTP->move(416, 137);
    btnOK = new QPushButton(this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(140, 186, 100, 30);
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Annulla"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(260, 186, 100, 30);
    connect(btnOK, &QPushButton::clicked, this, &TFrmFirmaRemota::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TFrmFirmaRemota::showEvent(QShowEvent* event)
{
    // Runs once per showing; switching away and back does not come here again.
    LogScope scope(QStringLiteral("FormFirmaRemota"), QStringLiteral("FormActivate"));
    // An empty mode counts as "Firma", and the OK button shows the mode as its caption.
    const QString mode = FirmaRemotaMode().isEmpty() ? QStringLiteral("Firma") : FirmaRemotaMode();
    btnOK->setText(mode);
    ResetShowHide(Bt_ShowPassword, EdPassword);
    ResetShowHide(Bt_ShowOTP, EdOTP);
    // The password is cleared on every showing, while the user name is kept from the last one.
    EdPassword->clear();
    const bool verification = mode == QLatin1String("Verifica");
    EdOTP->setVisible(!verification);
    Label2->setVisible(!verification);
    Bt_ShowOTP->setVisible(!verification);
    // The filler keeps the OTP field non-empty for the check in btnOKClick while the row is
    // hidden.
    if (verification)
        EdOTP->setText(QString::fromLatin1(kVerificationOtpFiller));
    else
        EdOTP->clear();
    // Rebuilt on each showing: index 0 is a prompt line and index 1 is ARUBA, which is selected
    // and locked, so the prompt line can never be chosen.
    CBRemoteSignatureProvider->clear();
    CBRemoteSignatureProvider->addItem(QStringLiteral("Selezionare il provider per la firma remota"));
    CBRemoteSignatureProvider->addItem(QStringLiteral("ARUBA"));
    CBRemoteSignatureProvider->setCurrentIndex(1);
    CBRemoteSignatureProvider->setEnabled(false);
    CentreOnMainWindow(this);
    EdPassword->setFocus();
    raise();
    QDialog::showEvent(event);
}

void TFrmFirmaRemota::btnOKClick()
{
    // Any empty field leaves the window open without a message.
    if (EdUser->text().isEmpty() || EdPassword->text().isEmpty() || EdOTP->text().isEmpty())
        return;
    // The trimmed password is written back into the field, where the caller reads it after accept.
    EdPassword->setText(TrimBlanksAndControls(EdPassword->text()));
    accept();
}

} // namespace telvar
