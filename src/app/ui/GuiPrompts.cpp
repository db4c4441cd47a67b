/*
 * Answers the user prompts with modal windows that are each created on first use and then reused
 * for the rest of the process. Every method puts the arrow cursor back while its window is open
 * and runs the window with exec. The Ask methods then take the secrets out of the window's fields
 * whether or not the user confirmed, and return the answer, or nullopt when the window was not
 * closed with OK.
 */
#include "app/ui/GuiPrompts.h"

#include "app/ui/FormDatiFirma.h"
#include "app/ui/FormFirmaRemota.h"
#include "app/ui/FormPin.h"
#include "app/ui/FormPw.h"
#include "app/ui/FormPwEOTP.h"
#include "app/ui/MsgDlgMA.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>

namespace telvar {

namespace {

// Each window type W gets its own static pointer. Because it is a QPointer, it turns null if that
// window is deleted, and the next call then builds a fresh window instead of returning a dangling
// pointer.
template <typename W> W* Window()
{
    static QPointer<W> window;
    if (!window)
        window = new W(nullptr); // top-level: no other window's lifetime reaches it
    return window;
}

// Takes a secret out of its field: the windows are hidden and reused, and must not keep a PIN or a
// password until they are shown again.
QString TakeSecret(QLineEdit* field)
{
    QString secret = field->text();
    // detach gives the taken string a buffer of its own, not shared with the field's text, before
    // the field is cleared.
    secret.detach();
    field->clear();
    return secret;
}

// While a batch shows the hourglass, a question must still look answerable: the arrow is put back
// for as long as the window is open.
class ArrowWhileAsking {
public:
    // The class acts only when an override cursor, such as a batch's hourglass, is already set.
    // The arrow is pushed on top of it and popped in the destructor, so the earlier cursor is back
    // once the question is answered.
    ArrowWhileAsking() : active_(QGuiApplication::overrideCursor() != nullptr)
    {
        if (active_)
            QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~ArrowWhileAsking()
    {
        if (active_)
            QGuiApplication::restoreOverrideCursor();
    }
    ArrowWhileAsking(const ArrowWhileAsking&) = delete;
    ArrowWhileAsking& operator=(const ArrowWhileAsking&) = delete;

private:
    bool active_;
};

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
    ArrowWhileAsking arrow;
    return telvar::MessageDlg(message, kind, buttons, 0);
}

std::optional<QString> GuiPrompts::AskPin()
{
    ArrowWhileAsking arrow;
    TFrmPin* w = FrmPin();
    const bool confirmed = w->exec() == mrOk;
    // The PIN is taken before the outcome is checked, so a cancelled window is emptied as well.
    QString pin = TakeSecret(w->Ed_Pin);
    if (!confirmed)
        return std::nullopt;
    return pin;
}

std::optional<QString> GuiPrompts::AskPassword(const QString& caption, const QString& message)
{
    ArrowWhileAsking arrow;
    TFrmPw* w = FrmPw();
    w->setWindowTitle(caption);
    w->MsgInfo = message;
    const bool confirmed = w->exec() == mrOk;
    QString password = TakeSecret(w->Ed_Password);
    if (!confirmed)
        return std::nullopt;
    return password;
}

std::optional<PasswordAndOtp> GuiPrompts::AskPasswordAndOtp()
{
    ArrowWhileAsking arrow;
    TFrmPwOTP* w = FrmPwOTP();
    const bool confirmed = w->exec() == mrOk;
    PasswordAndOtp answer{TakeSecret(w->Ed_Password), TakeSecret(w->Ed_OTP)};
    if (!confirmed)
        return std::nullopt;
    return answer;
}

std::optional<RemoteCredentials> GuiPrompts::AskRemoteCredentials(const QString& mode, const QString& user)
{
    ArrowWhileAsking arrow;
    TFrmFirmaRemota* w = FrmFirmaRemota();
    // The mode is stored in the shared FirmaRemotaMode() value before exec. The user name is
    // preset and returned as edited, and it is not cleared like the password and OTP.
    FirmaRemotaMode() = mode;
    w->EdUser->setText(user);
    const bool confirmed = w->exec() == mrOk;
    RemoteCredentials answer{w->EdUser->text(), TakeSecret(w->EdPassword), TakeSecret(w->EdOTP)};
    if (!confirmed)
        return std::nullopt;
    return answer;
}

std::optional<TDatiFirmatario> GuiPrompts::AskSignerLines(const QString& caption)
{
    ArrowWhileAsking arrow;
    TFrmDatiFirma* w = FrmDatiFirma();
    // The shared signer data is reset before each showing, so an earlier answer cannot be returned
    // for this one. On OK, the answer is whatever the window left in it.
    DatiFirmatario() = TDatiFirmatario{};
    w->setWindowTitle(caption);
    if (w->exec() != mrOk)
        return std::nullopt;
    return DatiFirmatario();
}

} // namespace telvar
