#include "GuiPrompts.h"

#include "FormDatiFirma.h"
#include "FormFirmaRemota.h"
#include "FormPin.h"
#include "FormPw.h"
#include "FormPwEOTP.h"
#include "MsgDlgMA.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>

namespace telvar {

namespace {

template <typename W> W* Window()
{
    static QPointer<W> window;
    if (!window)
        window = new W(nullptr); // top-level: no other window's lifetime reaches it
    return window;
}

} // namespace

TFrmPin* FrmPin()
{
    return Window<TFrmPin>();
}
TFrmPw* FrmPw()
{
    return Window<TFrmPw>();
}
TFrmPwOTP* FrmPwOTP()
{
    return Window<TFrmPwOTP>();
}
TFrmFirmaRemota* FrmFirmaRemota()
{
    return Window<TFrmFirmaRemota>();
}
TFrmDatiFirma* FrmDatiFirma()
{
    return Window<TFrmDatiFirma>();
}

int GuiPrompts::MessageDlg(const QString& message, TMsgDlgType kind, TMsgDlgButtons buttons)
{
    return telvar::MessageDlg(message, kind, buttons, 0);
}

std::optional<QString> GuiPrompts::AskPin()
{
    TFrmPin* w = FrmPin();
    if (w->exec() != mrOk)
        return std::nullopt;
    return w->Ed_Pin->text();
}

std::optional<QString> GuiPrompts::AskPassword(const QString& caption, const QString& message)
{
    TFrmPw* w = FrmPw();
    w->setWindowTitle(caption);
    w->MsgInfo = message;
    if (w->exec() != mrOk)
        return std::nullopt;
    return w->Ed_Password->text();
}

std::optional<PasswordAndOtp> GuiPrompts::AskPasswordAndOtp()
{
    TFrmPwOTP* w = FrmPwOTP();
    if (w->exec() != mrOk)
        return std::nullopt;
    return PasswordAndOtp{w->Ed_Password->text(), w->Ed_OTP->text()};
}

std::optional<RemoteCredentials> GuiPrompts::AskRemoteCredentials(const QString& mode, const QString& user)
{
    TFrmFirmaRemota* w = FrmFirmaRemota();
    FirmaRemotaMode() = mode;
    w->EdUser->setText(user);
    if (w->exec() != mrOk)
        return std::nullopt;
    return RemoteCredentials{w->EdUser->text(), w->EdPassword->text(), w->EdOTP->text()};
}

std::optional<TDatiFirmatario> GuiPrompts::AskSignerLines(const QString& caption)
{
    TFrmDatiFirma* w = FrmDatiFirma();
    DatiFirmatario() = TDatiFirmatario{};
    w->setWindowTitle(caption);
    if (w->exec() != mrOk)
        return std::nullopt;
    return DatiFirmatario();
}

} // namespace telvar
