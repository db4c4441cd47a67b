/*
 * Builds the dialog for the Telvar archive account and handles its two ways out. Configura sends
 * an existing user code and password for a token, then stores UserId and TokenId in GV and saves
 * them. Registrati also checks an email, registers a new account, saves it and then asks for a
 * token on its own. Each showing runs FormActivate, which installs the user-code validator once,
 * empties every field, masks the password and resets s_completata. The eye button switches the
 * password's echo mode, and ShowPasswordImages keeps the two images and the tooltip in step with
 * it.
 */
#include "remote/ui/FormRegistrazione.h"

#include "app/UserPrompts.h"
#include "app/session/ConfigurationSave.h"
#include "app/uShellServices.h"
#include "app/uStartup.h"
#include "foundation/WipeSecret.h"
#include "foundation/uGlobalDefinitions.h"
#include "foundation/uLogger.h"
#include "remote/AccountChecks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRandomGenerator>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

namespace telvar {

namespace {

const QString kUnit = QStringLiteral("FormRegistrazione");

template <class W> W* Named(W* widget, const char* name)
{
    // Returning the same pointer lets a widget be created and named in one expression.
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Keeps only the characters a user code may hold, 15 at most: a blank, a dot or an at-sign typed or
// pasted has no effect. The length is kept here rather than by the edit, which would cut a pasted
// text before the characters that do not count were taken out.
class UserCodeValidator final : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override
    {
        const QString filtered = FilterUserCode(input);
        if (filtered != input) {
            // The cursor moves back by the number of characters removed: at 6 with 2 removed it
            // goes to 4, clamped to the filtered length.
            pos = qBound(0, int(pos - (input.size() - filtered.size())), int(filtered.size()));
            input = filtered;
        }
        // Always Acceptable: the text is corrected in place and never refused, so typing is never
        // blocked.
        return Acceptable;
    }
};

// The two images of the show-password button, drawn here: an open eye (the password is masked,
// click to show it) and the same eye struck through (the password is shown, click to mask it).
QPixmap eyeImage(bool struckThrough)
{
    const qreal ratio = 2.0;
    // Drawn at twice the size (32×32 pixels) with a ratio of 2, so it shows as 16×16 and stays
    // sharp on high-density screens.
    QPixmap pixmap(QSize(16, 16) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.4));
    QPainterPath lid;
    lid.moveTo(1.5, 8);
    // Two quadratic curves between (1.5, 8) and (14.5, 8) form the upper and lower lid; the filled
    // circle of radius 2.3 is the pupil.
    lid.quadTo(8, 1.5, 14.5, 8);
    lid.quadTo(8, 14.5, 1.5, 8);
    painter.drawPath(lid);
    painter.setBrush(QColor(0x30, 0x30, 0x30));
    painter.drawEllipse(QPointF(8, 8), 2.3, 2.3);
    if (struckThrough) {
        painter.setPen(QPen(QColor(0xc0, 0x20, 0x20), 1.8));
        // Red diagonal from the lower left to the upper right, over the eye.
        painter.drawLine(QPointF(2.5, 13.5), QPointF(13.5, 2.5));
    }
    return pixmap;
}

QLabel* caption(const QString& text, const char* name)
{
    auto* label = Named(new QLabel(text), name);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QString serviceNotAvailableText()
{
    return QStringLiteral("Il servizio di archiviazione Telvar non è disponibile in questa versione del programma.");
}

void warn(const QString& text)
{
    Prompts().MessageDlg(text, TMsgDlgType::Warning, Buttons(TMsgDlgBtn::OK));
}

// The account holds until the program closes even when the file refuses it; the user is told.
void save()
{
    SalvaConfigurazione(GV, Prompts(), SaveRequest::ByUser,
                        QStringLiteral("Errore la configurazione dell'utenza Telvar non è stata salvata.\r\n%1\r\n"
                                       "L'utenza sarà usata fino alla chiusura del programma."));
}

} // namespace

TFrmRegistraz::TFrmRegistraz(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FrmRegistraz"));
    setWindowTitle(QStringLiteral("Configurazione Servizio"));
    setModal(true);

    EdUtente = Named(new QLineEdit, "EdUtente");
    EdPassword = Named(new QLineEdit, "EdPassword");
    EdPassword->setEchoMode(QLineEdit::Password);
    // The edit's own limit applies to the password only; the user code's length is kept by its
    // validator.
    EdPassword->setMaxLength(kPasswordEditMax);

    Bt_ShowPassword = Named(new QToolButton, "Bt_ShowPassword");
    Bt_ShowPassword->setFixedSize(26, 26);
    // Kept out of the tab order, so Tab goes straight from the password to the next field.
    Bt_ShowPassword->setFocusPolicy(Qt::NoFocus);
    Img_Visible = Named(new QLabel(Bt_ShowPassword), "Img_Visible");
    Img_Visible->setPixmap(eyeImage(false));
    Img_Visible->setToolTip(QStringLiteral("Visualizza password."));
    Img_Hide = Named(new QLabel(Bt_ShowPassword), "Img_Hide");
    Img_Hide->setPixmap(eyeImage(true));
    Img_Hide->setToolTip(QStringLiteral("Nascondi password."));
    for (QLabel* image : {Img_Visible, Img_Hide}) {
        // Centred in the 26×26 button: (26 − 16) / 2 = 5 on each side.
        image->setGeometry(5, 5, 16, 16);
        // A click on either image is a click on the button.
        image->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    BtConfigura = Named(new QPushButton(QStringLiteral("Configura")), "BtConfigura");
    LbRegistrati = Named(new QLabel, "LbRegistrati");
    LbRegistrati->setWordWrap(true);
    EdMail = Named(new QLineEdit, "EdMail");
    BtRegistrati = Named(new QPushButton(QStringLiteral("Registrati")), "BtRegistrati");
    BtAnnulla = Named(new QPushButton(QStringLiteral("Annulla Operazione")), "BtAnnulla");
    for (QPushButton* button : {BtConfigura, BtRegistrati, BtAnnulla})
        button->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(caption(QStringLiteral("UTENTE"), "LbUtente"));
    layout->addWidget(EdUtente);
    layout->addWidget(caption(QStringLiteral("PASSWORD"), "LbPassword"));
    auto* passwordRow = new QHBoxLayout;
    passwordRow->addWidget(EdPassword);
    passwordRow->addWidget(Bt_ShowPassword);
    layout->addLayout(passwordRow);
    layout->addWidget(BtConfigura);
    layout->addSpacing(12);
    layout->addWidget(LbRegistrati);
    layout->addWidget(caption(QStringLiteral("INDIRIZZO EMAIL"), "LbMail"));
    layout->addWidget(EdMail);
    layout->addWidget(BtRegistrati);
    layout->addSpacing(12);
    layout->addWidget(BtAnnulla);
    LbRegistrati->setText(AccountExplanationText());
    // A fixed border; the size is known before the first showing, so the window can be centred.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Sizes the dialog now, under the fixed-size constraint.
    adjustSize();

    connect(BtConfigura, &QPushButton::clicked, this, &TFrmRegistraz::BtConfiguraClick);
    connect(BtRegistrati, &QPushButton::clicked, this, &TFrmRegistraz::BtRegistratiClick);
    connect(Bt_ShowPassword, &QToolButton::clicked, this, &TFrmRegistraz::Img_VisibleClick);
    connect(BtAnnulla, &QPushButton::clicked, this, &QDialog::reject);
    // Matches the images to the masked echo mode set above.
    ShowPasswordImages();
}

void TFrmRegistraz::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs on every showing, so a reused dialog starts empty each time.
    FormActivate();
}

void TFrmRegistraz::FormActivate()
{
    LogScope scope(kUnit, QStringLiteral("FormActivate"));
    // Set true only by a completed configuration or registration, so closing or cancelling leaves
    // it false.
    s_completata = false;
    raise();
    activateWindow();
    // Installed only once; the edit is its parent, so later showings reuse it.
    if (!EdUtente->validator())
        EdUtente->setValidator(new UserCodeValidator(EdUtente));
    LbRegistrati->setText(AccountExplanationText());
    // Nothing typed in an earlier showing stays, the password least of all.
    EdUtente->clear();
    EdPassword->clear();
    EdMail->clear();
    EdPassword->setEchoMode(QLineEdit::Password);
    ShowPasswordImages();
    EdUtente->setFocus();
}

bool TFrmRegistraz::InputCheck(int maxUserCode)
{
    const AccountInputCheck check = CheckAccountInput(EdUtente->text(), EdPassword->text(), maxUserCode);
    switch (check.problem) {
    case AccountInputProblem::None:
        return true;
    case AccountInputProblem::PasswordWeak: {
        // Retry is the third answer: it falls through below, clears the password and leaves the
        // dialog open.
        const int answer = Prompts().MessageDlg(check.message, TMsgDlgType::Warning,
                                                TMsgDlgBtn::Abort | TMsgDlgBtn::Retry | TMsgDlgBtn::Ignore);
        if (answer == mrIgnore)
            return true;
        if (answer == mrAbort) {
            WriteLogLine(TLogKind::Info, kUnit, QStringLiteral("InputCheck"),
                         QStringLiteral("Password refused, the user ends the program"));
            // The user chose Abort on a weak password; false is returned after EndProcess all the
            // same.
            EndProcess(0);
            return false;
        }
        EdPassword->clear();
        EdPassword->setFocus();
        return false;
    }
    default:
        warn(check.message);
        return false;
    }
}

void TFrmRegistraz::BtConfiguraClick()
{
    const QString routine = QStringLiteral("BtConfiguraClick");
    LogScope scope(kUnit, routine);
    // The two buttons check the user code against different maximum lengths.
    if (!InputCheck(kUserCodeMaxConfigura))
        return;
    const QString userCode = EdUtente->text();
    // The text sent is what PasswordForConfigura makes of the typed password; the copy is wiped
    // right after the request.
    QString password = PasswordForConfigura(EdPassword->text());
    const TokenAnswer esito = Archive().GetRegisterUser(GV.NomeServerTelvar, userCode, password, QString());
    WipeSecret(password);
    // An unavailable service is reported separately from a refusal, which is logged with its code.
    if (!esito.ServiceAvailable) {
        warn(serviceNotAvailableText());
        return;
    }
    if (esito.MsgErr) {
        WriteLogLine(TLogKind::Info, kUnit, routine, QStringLiteral("Token refused, code %1").arg(esito.MsgErrCode));
        warn(ConfiguraRefusedText());
        return;
    }
    GV.UserId = userCode;
    GV.TokenId = esito.MsgMsg;
    // Saved before the device window opens, so the token is kept even if that window is cancelled.
    save();
    EdPassword->clear();
    // Offered only when no signing device is set; refusing it gives a warning but still completes
    // the configuration.
    if (GV.TipoSSCD == TipoSSCDCode::Nessuno && ConfigWindows().OpenDeviceConfiguration() != WindowOutcome::Confirmed)
        warn(DeviceNotConfiguredText());
    s_completata = true;
    done(QDialog::Accepted);
}

void TFrmRegistraz::BtRegistratiClick()
{
    const QString routine = QStringLiteral("BtRegistratiClick");
    LogScope scope(kUnit, routine);
    if (!InputCheck(kUserCodeMaxRegistrati))
        return;
    const QString mailProblem = CheckRegistrationEmail(EdMail->text());
    if (!mailProblem.isEmpty()) {
        warn(mailProblem);
        return;
    }
    const QString userCode = EdUtente->text();
    // Kept until the token request below and wiped on every way out.
    QString password = EdPassword->text();
    const TokenAnswer registrazione =
        Archive().GetRegisterNewUser(GV.NomeServerTelvar, userCode, password, EdMail->text());
    if (!registrazione.ServiceAvailable) {
        WipeSecret(password);
        warn(serviceNotAvailableText());
        return;
    }
    if (registrazione.MsgErr) {
        WipeSecret(password);
        WriteLogLine(TLogKind::Info, kUnit, routine,
                     QStringLiteral("Registration refused, code %1").arg(registrazione.MsgErrCode));
        if (registrazione.MsgErrCode == 93)
            EdUtente->setText(SuggestedUserCode(userCode, int(QRandomGenerator::global()->bounded(10000))));
        warn(RegistrationErrorText(registrazione.MsgErrCode));
        return;
    }
    // A token kept from another account would be sent with this one's uploads.
    if (GV.UserId != userCode)
        GV.TokenId.clear();
    GV.UserId = userCode;
    // The first save keeps the new UserId even if no token follows.
    save();
    Prompts().MessageDlg(RegistrationDoneText(), TMsgDlgType::Information, Buttons(TMsgDlgBtn::OK));

    // The token comes with its own answer: a request that got none cannot pass the registration's
    // answer off as a token.
    const TokenAnswer token = Archive().GetRegisterUser(GV.NomeServerTelvar, userCode, password, QString());
    WipeSecret(password);
    EdPassword->clear();
    if (!token.ServiceAvailable || token.MsgErr) {
        WriteLogLine(TLogKind::Info, kUnit, routine,
                     QStringLiteral("No token yet, the registration waits for its confirmation"));
        // The dialog closes with mrAbort and s_completata stays false; the account is saved but
        // has no token yet.
        done(mrAbort);
        return;
    }
    GV.TokenId = token.MsgMsg;
    // Saved again now that a token exists.
    save();
    s_completata = true;
    EndProcess(0);
    done(QDialog::Accepted);
}

void TFrmRegistraz::Img_VisibleClick()
{
    // Switches between Password and Normal, so each click reverses the last one.
    EdPassword->setEchoMode(EdPassword->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
    ShowPasswordImages();
}

void TFrmRegistraz::ShowPasswordImages()
{
    const bool masked = EdPassword->echoMode() == QLineEdit::Password;
    Img_Visible->setVisible(masked);
    Img_Hide->setVisible(!masked);
    // The images let mouse events through to the button, so the tooltip is set on the button,
    // copied from the image on show.
    Bt_ShowPassword->setToolTip(masked ? Img_Visible->toolTip() : Img_Hide->toolTip());
}

} // namespace telvar
